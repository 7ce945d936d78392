#!/usr/bin/env python3
"""Completion of the tools in the shells users type them into: typed into a
real interactive bash (with bash-completion's helpers loaded and without
them, as on macOS) and zsh on a terminal, and asked of fish: names holding
spaces complete whole, a folder follows -C and --directory= with no space
after the "=", the options and their values complete.

Usage: completion_test.py COMPLETIONS_DIR [BASH_COMPLETION_SCRIPT]
COMPLETIONS_DIR holds bash's files, zsh/ and fish/. A shell that is not
installed is said and left out; exits 77 (skipped) when none is.
"""

import os
import pty
import subprocess
import re
import select
import shutil
import sys
import tempfile
import time

ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]|\x07")

# What is typed (TAB completes) and the line it must leave.
CASES = [
    ("kvr-dump my\t", "kvr-dump my\\ records.csv "),
    ("kvr-load --json my\t", "kvr-load --json my\\ records.csv "),
    ("kvr-dump --spr\t", "kvr-dump --spreadsheet "),
    ("kvr-load --dir\t", "kvr-load --directory="),
    ("kvr-load --directory=\t", "kvr-load --directory=old\\ data/"),
    ("kvr-dump --directory=ol\t", "kvr-dump --directory=old\\ data/"),
    ("kvr-renumber -C \t", "kvr-renumber -C old\\ data/"),
    ("kvr-convert --layout\t", "kvr-convert --layout-check=off "),
    ("kvr-renumber --layout-check=\t", "kvr-renumber --layout-check=off "),
    ("kvr-renumber --layout-check=o\t", "kvr-renumber --layout-check=off "),
    ("kvr-renumber --backup=nu\t", "kvr-renumber --backup=numbered "),
    ("kvr-load --backup=e\t", "kvr-load --backup=existing "),
    # renumber and convert take no FILE: nothing but options is offered.
    ("kvr-renumber my\t", "kvr-renumber my"),
]


# What fish offers for a command line (`complete -C`), and the candidates
# it must offer, descriptions left out.
FISH_CASES = [
    ("kvr-dump --js", ["--json"]),
    ("kvr-dump my", ["my records.csv"]),
    ("kvr-load --directory=", ["--directory=old data/"]),
    ("kvr-renumber -C ol", ["old data/"]),
    ("kvr-renumber --layout-check=", ["--layout-check=off"]),
    ("kvr-renumber --backup=nu", ["--backup=numbered"]),
    ("kvr-renumber my", []),
]


class Shell:
    """An interactive bash, or zsh, on a pseudo-terminal."""

    def __init__(self, folder, sources, zsh_functions=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            if zsh_functions:
                os.execvp("zsh", ["zsh", "-f", "-i"])
            os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
        if zsh_functions:
            setup = (f"fpath=('{zsh_functions}' $fpath); "
                     "autoload -Uz compinit; compinit -u -D; "
                     "unsetopt beep prompt_sp prompt_cr; "
                     "unset zle_bracketed_paste; PS1='$ '; ")
        else:
            setup = "PS1='$ '; bind 'set bell-style none'; "
            setup += "".join(f"source '{s}'; " for s in sources)
        self.send(setup + "echo READY\n")
        self.read_until(b"READY\r\n$ ")

    def send(self, text):
        os.write(self.fd, text.encode())

    def read_until(self, marker, timeout=10.0):
        out = b""
        end = time.time() + timeout
        while marker not in ESCAPES.sub(b"", out) and time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                out += os.read(self.fd, 4096)
        return out

    def read_settled(self, quiet=0.5, timeout=10.0):
        out = b""
        last = time.time()
        end = last + timeout
        while time.time() - last < quiet and time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                out += os.read(self.fd, 4096)
                last = time.time()
        return out

    def line_after(self, keys):
        """The command line as the terminal shows it after `keys`."""
        self.send(keys)
        shown = ESCAPES.sub(b"", self.read_settled()).replace(b"\r", b"")
        # zsh echoes a key, steps back over it and draws the line again.
        while b"\x08" in shown:
            at = shown.index(b"\x08")
            shown = shown[:max(at - 1, 0)] + shown[at + 1:]
        # Clears the line for the next case: Ctrl-E, then Ctrl-U.
        self.send("\x05\x15")
        self.read_settled(quiet=0.2)
        return shown.decode()

    def close(self):
        self.send("exit\n")
        os.waitpid(self.pid, 0)


PROGRAMS = ("kvr-renumber", "kvr-convert", "kvr-dump", "kvr-load")


def fish_failures(folder, completions):
    """The fish cases that fail, each said."""
    failures = 0
    sources = " ".join(f"'{os.path.join(completions, 'fish', p + '.fish')}'"
                       for p in PROGRAMS)
    for line, expected in FISH_CASES:
        script = f"for f in {sources}; source $f; end; complete -C '{line}'"
        offered = subprocess.run(["fish", "--no-config", "-c", script],
                                 cwd=folder, capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        offered = [word.split("\t")[0] for word in offered]
        if offered != expected:
            failures += 1
            print(f"fish: {line!r} offers {offered!r}, expected {expected!r}")
    return failures


def main():
    completions = os.path.abspath(sys.argv[1])
    library = sys.argv[2] if len(sys.argv) > 2 else ""
    sources = [os.path.join(completions, name) for name in PROGRAMS]
    modes = []
    if shutil.which("bash") is not None:
        modes.append(("plain bash", sources, None))
        if library and os.path.exists(library):
            modes.append(("bash-completion", [library] + sources, None))
        else:
            print("bash-completion is not installed: its mode is not tried")
    else:
        print("bash is not installed: it is not tried")
    if shutil.which("zsh") is not None:
        modes.append(("zsh", [], os.path.join(completions, "zsh")))
    else:
        print("zsh is not installed: it is not tried")
    has_fish = shutil.which("fish") is not None
    if not has_fish:
        print("fish is not installed: it is not tried")
    if not modes and not has_fish:
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, "old data"))
        with open(os.path.join(folder, "my records.csv"), "w") as f:
            f.write("number\r\n")
        if has_fish:
            failures += fish_failures(folder, completions)
        for mode, mode_sources, zsh_functions in modes:
            shell = Shell(folder, mode_sources, zsh_functions)
            for keys, expected in CASES:
                # What was typed is echoed, then the completion after it.
                shown = shell.line_after(keys)
                if shown != expected:
                    failures += 1
                    print(f"{mode}: {keys!r} shows {shown!r}, "
                          f"expected {expected!r}")
            shell.close()
    print("ok" if failures == 0 else f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
