#!/usr/bin/env python3
"""check-macho.py ARCH FILE...: each FILE is a Mach-O executable for ARCH
(x86_64 or arm64) that loads no library but /usr/lib/libSystem.B.dylib,
which every Mac has. Prints one line a file; exits 1 on the first that is
not."""
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 2
CPU_TYPES = {"x86_64": 0x01000007, "arm64": 0x0100000C}
# The load commands that name a library the loader must find.
LOADS_LIBRARY = {0x0C, 0x18 | 0x80000000, 0x1F | 0x80000000, 0x23}
ALLOWED = {"/usr/lib/libSystem.B.dylib"}


def libraries(data):
    magic, cpu, _, kind, count, _, _, _ = struct.unpack_from("<IiiIIIII", data)
    if magic != MH_MAGIC_64:
        raise ValueError("not a 64-bit Mach-O file")
    names = []
    at = 32
    for _ in range(count):
        command, size = struct.unpack_from("<II", data, at)
        if command in LOADS_LIBRARY:
            (offset,) = struct.unpack_from("<I", data, at + 8)
            name = data[at + offset : at + size].split(b"\0", 1)[0]
            names.append(name.decode())
        at += size
    return cpu, kind, names


def main():
    arch, files = sys.argv[1], sys.argv[2:]
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        try:
            cpu, kind, names = libraries(data)
        except (ValueError, struct.error) as error:
            sys.exit(f"{path}: {error}")
        if cpu != CPU_TYPES[arch] or kind != MH_EXECUTE:
            sys.exit(f"{path}: not an {arch} executable")
        if set(names) - ALLOWED or not names:
            sys.exit(f"{path}: loads {', '.join(names) or 'nothing'}")
        print(f"{path}: {arch} executable, loads {', '.join(names)}")


if __name__ == "__main__":
    main()
