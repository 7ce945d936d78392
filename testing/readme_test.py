#!/usr/bin/env python3
"""Every command the README shows, run as written.

Each ```sh block runs in bash (-e, -o pipefail) and must succeed; each
```console block runs the commands after "$ " and must show exactly the
lines below them (standard output and error together). Blocks run in the
README's order, in one fresh folder holding a sample data file, with the
tools on the PATH under their installed names and HOME a folder of the
test's own, as a user following the README along would.

A comment line before a block says more:
  <!-- run by .ci/run -->         its commands are run by CI itself (they
                                  build and run this very suite): a line of
                                  .ci/run must begin with each
  <!-- in the source folder -->   it runs in the source folder
  <!-- in the source folder, as root -->
                                  the same, run only by CI as root (it
                                  installs a package on the machine, and
                                  removes it after)
  <!-- before: COMMANDS -->       COMMANDS set the scene first (a sample, a
                                  leftover file); they are no part of it
  <!-- on a Mac -->               its commands run on a Mac only: not run
                                  here, but each preset it names must be one
                                  of CMakePresets.json's
Other blocks (```text, ```powershell) show no command run here.

Usage: readme_test.py SOURCE_DIR NAME=PROGRAM...
Each PROGRAM is put on the PATH as NAME: kvr-renumber, kvr-convert,
kvr-dump, kvr-load, and make_sample for the sample.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

DIRECTIVE = re.compile(r"^<!-- (.*) -->$")
FENCE = re.compile(r"^```(\w*)$")


def blocks(readme):
    """(language, lines, directives) of each fenced block, in order."""
    found = []
    directives = []
    lines = readme.split("\n")
    at = 0
    while at < len(lines):
        line = lines[at]
        directive = DIRECTIVE.match(line)
        fence = FENCE.match(line)
        if directive:
            directives.append(directive.group(1))
        elif fence:
            end = lines.index("```", at + 1)
            found.append((fence.group(1), lines[at + 1:end], directives))
            directives = []
            at = end
        elif line.strip():
            directives = []
        at += 1
    return found


def run(command, folder, env):
    return subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command],
                          cwd=folder, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, encoding="utf-8",
                          errors="surrogateescape")


def console_failures(lines, folder, env):
    """The commands of a console block whose output is not the shown."""
    failures = 0
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    for command, shown in steps:
        result = run(command, folder, env)
        expected = "".join(line + "\n" for line in shown)
        if result.stdout != expected:
            failures += 1
            print(f"$ {command}\nshows:\n{result.stdout}expected:\n{expected}")
    return failures


def main():
    source = os.path.abspath(sys.argv[1])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    with open(os.path.join(source, ".ci", "run"), encoding="utf-8") as f:
        ci_lines = [line.strip() for line in f]
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        preset_lists = json.load(f)
    presets = {preset["name"]
               for kind in ("configurePresets", "buildPresets", "testPresets")
               for preset in preset_lists.get(kind, [])}
    as_ci_root = os.geteuid() == 0 and os.environ.get("CI") == "true"
    failures = 0
    ran = 0
    with tempfile.TemporaryDirectory() as home:
        folder = os.path.join(home, "records")
        os.mkdir(folder)
        tools = os.path.join(home, "tools")
        os.mkdir(tools)
        for argument in sys.argv[2:]:
            name, program = argument.split("=", 1)
            os.symlink(os.path.abspath(program), os.path.join(tools, name))
        env = dict(os.environ, HOME=home,
                   PATH=tools + os.pathsep + os.environ["PATH"],
                   LC_ALL="C.UTF-8")
        env.pop("COLUMNS", None)
        env.pop("LINES", None)
        subprocess.run(["make_sample", "2000"], cwd=folder, env=env,
                       check=True, capture_output=True)
        for language, lines, directives in blocks(readme):
            if language not in ("sh", "console"):
                continue
            commands = [line for line in lines
                        if line.strip() and not line.startswith("#")]
            if "on a Mac" in directives:
                for name in re.findall(r"--preset (\S+)", "\n".join(commands)):
                    if name not in presets:
                        failures += 1
                        print(f"no such preset: {name}")
                continue
            if "run by .ci/run" in directives:
                for command in commands:
                    # "|| exit" may follow it there.
                    if not any(line.startswith(command.strip())
                               for line in ci_lines):
                        failures += 1
                        print(f"not a line of .ci/run: {command}")
                continue
            where = folder
            if any(d.startswith("in the source folder") for d in directives):
                where = source
                if "in the source folder, as root" in directives:
                    if not as_ci_root:
                        print("not run here (CI as root only): "
                              + "; ".join(commands))
                        continue
            for directive in directives:
                if directive.startswith("before: "):
                    run(directive[len("before: "):], where, env).check_returncode()
            ran += 1
            if language == "console":
                failures += console_failures(lines, where, env)
                continue
            result = run("\n".join(lines), where, env)
            if result.returncode != 0:
                failures += 1
                print("this block failed (exit status "
                      f"{result.returncode}):\n" + "\n".join(lines) +
                      "\n" + result.stdout)
            if "in the source folder, as root" in directives:
                subprocess.run(["dpkg", "-r", "kvr-tools"],
                               capture_output=True)
    print(f"{ran} blocks run" + ("" if failures == 0 else
                                  f", {failures} failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
