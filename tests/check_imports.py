#!/usr/bin/env python3
"""Fails when a Windows program or DLL imports any DLL but KERNEL32.dll and
the C runtime, msvcrt.dll, as the README promises: no DLL of ours, and no
universal CRT, which older Windows lacks.

    check_imports.py [--objdump PROGRAM] EXECUTABLE_OR_DLL...
"""
import argparse
import re
import subprocess
import sys

ALLOWED = {"kernel32.dll", "msvcrt.dll"}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("executables", nargs="+")
    args = parser.parse_args()
    failed = 0
    for executable in args.executables:
        dump = subprocess.run([args.objdump, "-p", executable], check=True,
                              capture_output=True, text=True).stdout
        imported = re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)
        others = [name for name in imported if name.lower() not in ALLOWED]
        print(f"{executable} imports: {' '.join(imported)}")
        if not any(name.lower() == "kernel32.dll" for name in imported):
            print("FAILED: no import table with KERNEL32.dll found")
            failed += 1
        elif others:
            print("FAILED: imports DLLs other than KERNEL32.dll and msvcrt.dll:", " ".join(others))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
