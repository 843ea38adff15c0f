#!/usr/bin/env python3
"""Makes the release with cpack and checks it: the ZIP holds one folder of
its own name, and in it every program, INSTALL.txt, the library's files
(each --file the very file given, each --generated present, and the static
library), the documents, samples and examples as the sources hold them, and
nothing else, in name order, with fixed times
(SOURCE_DATE_EPOCH) and modes and no extra fields (times, owner); SHA256SUMS
beside it passes `sha256sum -c`; INSTALL.txt names every program and the
library's main files; the Python wheel in it holds the ZIP's own DLL. Then
runs the unpacked programs: each command's --version, and the probe's
example run against the simulated SDK.

    check_package.py --cpack-config F --package ZIP --version V --sdk-dir DIR
                     [--launcher CMD] [--file NAME=PATH]... [--generated NAME]...
                     PROGRAM_FILE...
"""
import argparse
import datetime
import hashlib
import io
import os
import shlex
import stat
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
PROBE = "palette-probe.exe"
# An odd second: a ZIP entry holds even seconds only.
RELEASE_EPOCH = 1700000001


def run_to_file(command, cwd):
    """Exit status and output; output through a file, which a wineserver
    started by the run can't hold open as it could a pipe."""
    with tempfile.TemporaryFile() as output:
        completed = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, timeout=120)
        output.seek(0)
        return completed.returncode, output.read().decode("utf-8", "replace")


def with_folders(names):
    """The names, and the folders that hold them as ZIP entries of their own."""
    folders = {name[:end + 1] for name in names for end in range(len(name))
               if name[end] == "/"}
    return sorted(set(names) | folders)


def source_files(library):
    """ZIP name -> source path of what the sources give the ZIP: README.md,
    docs/ (Markdown and pictures), samples/ and, with the library, the
    examples (no build outputs) and the toolchain file."""
    shipped = {"README.md": os.path.join(SOURCE_DIR, "README.md")}
    folders = ["docs", "samples"] + (["examples"] if library else [])
    for folder in folders:
        root = os.path.join(SOURCE_DIR, folder)
        for directory, _, names in os.walk(root):
            for name in names:
                path = os.path.join(directory, name)
                if folder == "docs" and not name.endswith((".md", ".png")):
                    continue
                # Pictures of the real recording stay out of the release.
                if folder == "docs" and os.path.relpath(directory, root) == "real-frame":
                    continue
                if name.endswith((".exe", ".dll", ".o", ".obj", ".ppu", ".so")):
                    continue
                shipped[os.path.relpath(path, SOURCE_DIR).replace(os.sep, "/")] = path
    if library:
        shipped["cmake/mingw-w64-x86_64.cmake"] = os.path.join(SOURCE_DIR, "cmake",
                                                               "mingw-w64-x86_64.cmake")
    return shipped


def check_archive(archive, package_name, programs, files, generated, failures):
    top = package_name[:-len(".zip")] + "/"
    moment = datetime.datetime.fromtimestamp(RELEASE_EPOCH, datetime.timezone.utc)
    expected_time = (moment.year, moment.month, moment.day, moment.hour, moment.minute,
                     moment.second - moment.second % 2)
    expected_names = with_folders([top + name for name in ["INSTALL.txt"] + list(programs)
                                   + list(files) + generated])
    built = {top + name: path for name, path in dict(programs, **files).items()}
    with zipfile.ZipFile(archive) as package:
        names = package.namelist()
        if names != expected_names:
            failures.append(f"the package holds {names}, expected {expected_names}")
        for info in package.infolist():
            mode = info.external_attr >> 16
            is_folder = info.filename.endswith("/")
            expected_mode = 0o755 if is_folder or info.filename.endswith(".exe") else 0o644
            if (info.date_time, info.create_system, stat.S_IMODE(mode),
                    stat.S_ISDIR(mode) if is_folder else stat.S_ISREG(mode)) != \
                    (expected_time, 3, expected_mode, True):
                failures.append(f"{info.filename}: dated {info.date_time}, mode {mode:o}, "
                                f"system {info.create_system}; expected {expected_time}, "
                                f"{'a folder' if is_folder else 'a file'} of mode "
                                f"{expected_mode:o}, system 3")
            # Extra fields hold access and creation times and the packer's
            # user and group: a ZIP made elsewhere or later would differ.
            if info.extra:
                failures.append(f"{info.filename} has extra fields {info.extra.hex()}")
            if info.filename in built:
                with open(built[info.filename], "rb") as file:
                    if package.read(info) != file.read():
                        failures.append(f"{info.filename} is not {built[info.filename]}")
        install_text = package.read(top + "INSTALL.txt") if top + "INSTALL.txt" in names else b""
        check_wheel(package, top, [name for name in names if name.endswith(".whl")], failures)
    if b"\n" in install_text.replace(b"\r\n", b""):
        failures.append("INSTALL.txt has lines that don't end in CR LF, as Notepad wants")
    # It names every program, the library's DLL, header and import libraries,
    # the wheel, and the ZIP with its version for the digest.
    library = [os.path.basename(name) for name in files
               if name.endswith((".dll", ".h", ".lib", ".dll.a", ".whl"))]
    for mentioned in list(programs) + library + [package_name]:
        if mentioned.encode() not in install_text:
            failures.append(f"INSTALL.txt does not mention {mentioned}")


def check_wheel(package, top, wheels, failures):
    """The wheel is for 64-bit Windows and holds the very DLL beside it."""
    dll_name = top + "bin/thermpal.dll"
    dll = package.read(dll_name) if dll_name in package.namelist() else None
    for name in wheels:
        with zipfile.ZipFile(io.BytesIO(package.read(name))) as wheel:
            inner = wheel.namelist()
            tags = [line for line in wheel.read(next(n for n in inner if n.endswith(
                ".dist-info/WHEEL"))).decode().splitlines() if line.startswith("Tag:")]
            if tags != ["Tag: py3-none-win_amd64"] or not name.endswith("-win_amd64.whl"):
                failures.append(f"{name} is tagged {tags}, not for 64-bit Windows alone")
            if "thermpal/thermpal.dll" not in inner or wheel.read("thermpal/thermpal.dll") != dll:
                failures.append(f"{name} does not hold the ZIP's bin/thermpal.dll")
            if "thermpal/__init__.py" not in inner:
                failures.append(f"{name} holds no thermpal module: {inner}")


def check_sums(scratch, package_name, failures):
    sums_path = os.path.join(scratch, "SHA256SUMS")
    if not os.path.isfile(sums_path):
        failures.append(f"no SHA256SUMS beside the ZIP: {sorted(os.listdir(scratch))}")
        return
    with open(os.path.join(scratch, package_name), "rb") as file:
        digest = hashlib.sha256(file.read()).hexdigest()
    with open(sums_path, "rb") as file:
        sums = file.read()
    if sums != f"{digest}  {package_name}\n".encode():
        failures.append(f"SHA256SUMS holds {sums!r}, expected the ZIP's digest {digest}")
    status, output = run_to_file(["sha256sum", "--strict", "-c", "SHA256SUMS"], scratch)
    if (status, output) != (0, f"{package_name}: OK\n"):
        failures.append(f"sha256sum -c exits {status}: {output}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack-config", required=True)
    parser.add_argument("--package", required=True, help="file name cpack should produce")
    parser.add_argument("--version", required=True)
    parser.add_argument("--sdk-dir", required=True)
    parser.add_argument("--launcher", default="")
    parser.add_argument("--file", action="append", default=[],
                        help="NAME=PATH: the ZIP holds NAME, equal to PATH")
    parser.add_argument("--generated", action="append", default=[],
                        help="NAME: the ZIP holds NAME, made while packaging")
    parser.add_argument("program_files", nargs="+")
    args = parser.parse_args()
    programs = {os.path.basename(path): path for path in args.program_files}
    files = dict(item.split("=", 1) for item in args.file)
    library = "bin/thermpal.dll" in files
    files.update(source_files(library))
    if library:
        args.generated.append("lib/libthermpal.a")
    failures = []
    with tempfile.TemporaryDirectory(prefix="probe-package-") as scratch:
        environment = dict(os.environ, SOURCE_DATE_EPOCH=str(RELEASE_EPOCH))
        subprocess.run(["cpack", "--config", args.cpack_config, "-B", scratch], check=True,
                       env=environment, stdout=subprocess.DEVNULL)
        archive = os.path.join(scratch, args.package)
        if not os.path.isfile(archive):
            print(f"FAILED: cpack made no {args.package}: {os.listdir(scratch)}")
            return 1
        check_archive(archive, args.package, programs, files, args.generated, failures)
        check_sums(scratch, args.package, failures)
        with zipfile.ZipFile(archive) as package:
            package.extractall(os.path.join(scratch, "unpacked"))
        unpacked = os.path.join(scratch, "unpacked", args.package[:-len(".zip")])
        # The commands start from the ZIP, manifest and all.
        for program in sorted(programs):
            if program == PROBE or not os.path.isfile(os.path.join(unpacked, program)):
                continue
            command = shlex.split(args.launcher) + [os.path.join(unpacked, program), "--version"]
            result = run_to_file(command, unpacked)
            expected = (0, f"{program[:-len('.exe')]} {args.version}\r\n")
            if result != expected:
                failures.append(f"{program} --version gives {result}, expected {expected}")
        for failure in failures:
            print(f"FAILED: {failure}")
        if not os.path.isfile(os.path.join(unpacked, PROBE)):
            return 1
        probe_run = subprocess.run([sys.executable, os.path.join(HERE, "probe_cases.py"),
                                    "--platform", "windows", "--launcher", args.launcher,
                                    "--tool", os.path.join(unpacked, PROBE),
                                    "--sdk-dir", args.sdk_dir, "example-run"])
    return 1 if failures or probe_run.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
