#!/usr/bin/env python3
"""Ctrl+C on Wine's console while kvr-dump -o writes its file.

Runs the Windows kvr-dump on a pseudo-terminal (Wine's console), waits
until its own file beside OUTPUT exists, types Ctrl+C and checks that the
dump ended as an interrupted program does (STATUS_CONTROL_C_EXIT, of which
Wine's exit code keeps the low byte), that its file is gone and that
OUTPUT is as it was.

usage: ctrl_c_under_wine.py WINE KVR-DUMP.EXE MAKE_SAMPLE
"""
import os
import pty
import subprocess
import sys
import tempfile
import time

STATUS_CONTROL_C_EXIT = 0xC000013A


def main():
    wine, dump, make_sample = (os.path.abspath(a) if os.sep in a else a
                               for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([make_sample, '32767'], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
        output = os.path.join(folder, 'out.csv')
        with open(output, 'w') as f:
            f.write('the dump before')
        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(folder)
            os.environ['WINEDEBUG'] = '-all'
            os.execv(wine, [wine, dump, '-o', 'out.csv'])
        own = output + '.tmp'
        deadline = time.time() + 120
        while time.time() < deadline and not os.path.exists(own):
            time.sleep(0.005)
        if not os.path.exists(own):
            sys.exit('kvr-dump never made its file beside OUTPUT')
        os.write(terminal, b'\x03')
        while True:
            try:
                if not os.read(terminal, 4096):
                    break
            except OSError:
                break
        _, status = os.waitpid(pid, 0)
        code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
        left = sorted(os.listdir(folder))
        with open(output) as f:
            kept = f.read()
        if code != STATUS_CONTROL_C_EXIT & 0xFF:
            sys.exit(f'kvr-dump ended with {code}, not as interrupted')
        if left != ['KALVENOR.KVR', 'out.csv'] or kept != 'the dump before':
            sys.exit(f'Ctrl+C left {left}, OUTPUT holding {kept[:40]!r}')
    print('Ctrl+C during kvr-dump -o under Wine: its file gone, OUTPUT kept')


if __name__ == '__main__':
    main()
