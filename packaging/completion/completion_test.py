#!/usr/bin/env python3
"""Bash completion of the tools, typed into a real interactive bash on a
terminal: names holding spaces complete whole, a folder follows -C and
--directory= with no space after the "=", and the options complete; with
bash-completion's helpers loaded and without them (as on macOS).

Usage: completion_test.py COMPLETIONS_DIR [BASH_COMPLETION_SCRIPT]
Exits 77 (skipped) when bash is missing.
"""

import os
import pty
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


class Shell:
    """An interactive bash on a pseudo-terminal."""

    def __init__(self, folder, sources):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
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
        # Clears the line for the next case: Ctrl-E, then Ctrl-U.
        self.send("\x05\x15")
        self.read_settled(quiet=0.2)
        return shown.decode()

    def close(self):
        self.send("exit\n")
        os.waitpid(self.pid, 0)


def main():
    if shutil.which("bash") is None:
        print("bash is not here")
        return 77
    completions = os.path.abspath(sys.argv[1])
    library = sys.argv[2] if len(sys.argv) > 2 else ""
    sources = [os.path.join(completions, name)
               for name in ("kvr-renumber", "kvr-convert", "kvr-dump",
                            "kvr-load")]
    modes = [("plain bash", sources)]
    if library and os.path.exists(library):
        modes.append(("bash-completion", [library] + sources))
    else:
        print("bash-completion is not installed: its mode is not tried")
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, "old data"))
        with open(os.path.join(folder, "my records.csv"), "w") as f:
            f.write("number\r\n")
        for mode, mode_sources in modes:
            shell = Shell(folder, mode_sources)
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
