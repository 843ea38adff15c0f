#!/usr/bin/python3
"""Tests of the thermpal library as its users get it: the installed tree
(headers, libraries, CMake package, pkg-config file) with a consumer
project built against it, the exported names, the recorded ABI, the Python
wheel in a fresh virtual environment, and the examples, each checked
against numpy's computation of the colours.

    packaging_tests.py --exe LIBRARY [--launcher ARG]... --version V
                     --source-dir DIR --build-dir DIR [--wheel FILE] [TestClass ...]

LIBRARY is the built libthermpal.so.1, or thermpal.dll (then the programs
are cross-compiled with mingw-w64 and run through the launcher, wine).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import toolkit_harness as harness  # noqa: E402
from toolkit_harness import read_file, run, write_file  # noqa: E402
import reference  # noqa: E402

MINGW_CC = "x86_64-w64-mingw32-gcc-posix"
PALETTE = reference.PALETTE_BYTES
RGB = reference.colours(PALETTE)


def options():
    return harness.OPTIONS


def windows():
    return harness.EXE.lower().endswith(".dll")


def check_call(command, cwd=None, env=None):
    """Runs a build step; fails the test with its output when it fails."""
    completed = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if completed.returncode != 0:
        raise AssertionError(f"{' '.join(command)} exits {completed.returncode}:\n"
                             f"{completed.stdout[-6000:]}")
    return completed.stdout


def header_functions():
    """The functions the public header declares, read from its text."""
    text = read_file(os.path.join(options().source_dir, "include", "thermpal",
                                  "thermpal.h")).decode()
    return set(re.findall(r"THERMPAL_API\b[^;(]*?\b(thermpal_\w+)\s*\(", text))


def def_functions():
    text = read_file(os.path.join(options().source_dir, "lib", "thermpal.def")).decode()
    exports = text.split("EXPORTS", 1)[1]
    return {line.split()[0] for line in exports.splitlines()
            if line.strip() and not line.strip().startswith(";")}


def documented_pkg_config_lines():
    """The cc lines of docs/library.md's pkg-config section, each with what
    it is for: "ldconfig" (no rpath), "rpath" or "static"."""
    text = read_file(os.path.join(options().source_dir, "docs", "library.md")).decode()
    section = text.split("### pkg-config", 1)[1].split("\n#", 1)[0]
    lines = [line.strip() for line in section.splitlines() if line.startswith("cc ")]
    return [("static" if " -static " in line else "rpath" if "-rpath" in line else "ldconfig",
             line) for line in lines]


def install(build_dir, prefix, components=("library", "static")):
    for component in components:
        check_call(["cmake", "--install", build_dir, "--prefix", prefix,
                    "--component", component])


def stream_case(seed, frames=4):
    """Raw little-endian 16-bit frames of a noisy scene, 40 x 24."""
    clip = reference.clip(seed, frames)
    data = b"".join(frame.astype("<u2").tobytes() for frame in clip)
    return clip, data


def expected_stream(clip, damping, format="bgra"):
    """The coloured frames, back to back, and each frame's line, for minmax
    with that damping."""
    results = reference.sequence(clip, "minmax", damping=damping)
    picture = b"".join(reference.coloured(frame, mapping, RGB, format).tobytes()
                       for frame, (mapping, _, _) in zip(clip, results))
    lines = [f"frame {n}: {low}:{high}" for n, (_, low, high) in enumerate(results, 1)]
    return picture, lines


class ScratchTestCase(harness.ScratchTestCase):
    scratch_prefix = "thermpal-"

    def check_stream_program(self, command, cwd, launcher=None):
        """colour_stream's frames and lines, against the model, with and
        without damping; and a frame cut short is refused."""
        write_file(os.path.join(cwd, "palette.bin"), PALETTE)
        clip, data = stream_case(11)
        for damping in ("0", "0.6"):
            with self.subTest(damping=damping):
                picture, lines = expected_stream(clip, float(damping))
                status, out, err = run_binary(command + ["palette.bin", "40", "24", "minmax",
                                                         damping], cwd, data, launcher)
                self.assertEqual((status, err.splitlines()), (0, lines))
                self.assertEqual(len(out), len(picture))
                self.assertTrue(out == picture, "the BGRA frames differ from numpy's")
        status, out, err = run_binary(command + ["palette.bin", "40", "24"], cwd,
                                      data[:-1], launcher)
        self.assertEqual(status, 2, err)
        self.assertIn("frame 4 is cut short", err)
        self.assertEqual(len(out), 3 * 40 * 24 * 4)
        status, out, err = run_binary(command + ["missing.bin", "40", "24"], cwd, data,
                                      launcher)
        self.assertEqual((status, out), (1, b""))
        self.assertRegex(err, r"^colour_stream: missing\.bin: \S")


def run_binary(command, cwd, data, launcher=None):
    """run() with the output as bytes."""
    full = (launcher or []) + command
    with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out, \
            tempfile.TemporaryFile() as err:
        given.write(data)
        given.seek(0)
        completed = subprocess.run(full, cwd=cwd, stdin=given, stdout=out, stderr=err,
                                   timeout=300)
        out.seek(0)
        err.seek(0)
        return (completed.returncode, out.read(),
                err.read().decode("utf-8", "replace").replace("\r\n", "\n"))


class InstallTests(ScratchTestCase):
    """cmake --install, then a consumer project through find_package and
    through pkg-config, natively."""

    def setUp(self):
        self.prefix = os.path.join(self.scratch(), "prefix with space")
        install(options().build_dir, self.prefix)

    def test_installed_files(self):
        found = sorted(os.path.relpath(os.path.join(folder, name), self.prefix)
                       for folder, _, names in os.walk(self.prefix) for name in names)
        expected = ["include/thermpal/thermpal.h", "lib/cmake/Thermpal/ThermpalConfig.cmake",
                    "lib/cmake/Thermpal/ThermpalConfigVersion.cmake", "lib/libthermpal.a",
                    "lib/libthermpal.so", "lib/libthermpal.so.1", "lib/pkgconfig/thermpal.pc"]
        for name in expected:
            self.assertIn(name, found)
        self.assertEqual(read_file(os.path.join(self.prefix, "include/thermpal/thermpal.h")),
                         read_file(os.path.join(options().source_dir,
                                                "include/thermpal/thermpal.h")))
        dynamic = check_call(["readelf", "-d", os.path.join(self.prefix, "lib/libthermpal.so")])
        self.assertIn("Library soname: [libthermpal.so.1]", dynamic)

    def test_whole_install_has_the_commands(self):
        prefix = os.path.join(self.scratch(), "whole")
        check_call(["cmake", "--install", options().build_dir, "--prefix", prefix])
        for command in ("palette-export", "palette-apply", "palette-compare"):
            with self.subTest(command=command):
                status, out, _ = run(["--version"], prefix,
                                     executable=os.path.join(prefix, "bin", command))
                self.assertEqual((status, out), (0, f"{command} {options().version}\n"))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "include/thermpal/thermpal.h")))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "lib/libthermpal.so.1")))

    def test_package_version_is_same_major(self):
        project = os.path.join(self.scratch(), "version")
        os.mkdir(project)
        write_file(os.path.join(project, "CMakeLists.txt"),
                   b"cmake_minimum_required(VERSION 3.16)\nproject(v NONE)\n"
                   b"find_package(Thermpal ${WANT} CONFIG REQUIRED)\n"
                   b"message(STATUS \"found ${Thermpal_VERSION}\")\n")
        major = options().version.split(".")[0]
        cases = {"1": True, options().version: True, f"{major}.0": True,
                 f"{int(major) + 1}": False, "0.9": False}
        for wanted, accepted in cases.items():
            with self.subTest(wanted=wanted):
                build = os.path.join(project, "build-" + wanted)
                completed = subprocess.run(
                    ["cmake", "-S", project, "-B", build, f"-DWANT={wanted}",
                     f"-DCMAKE_PREFIX_PATH={self.prefix}"], stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT, text=True)
                self.assertEqual(completed.returncode == 0, accepted, completed.stdout)
                if accepted:
                    self.assertIn(f"found {options().version}", completed.stdout)

    def test_example_through_find_package(self):
        for static in ("OFF", "ON"):
            with self.subTest(static=static):
                build = os.path.join(self.scratch(), "build")
                check_call(["cmake", "-S", os.path.join(options().source_dir, "examples"),
                            "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}",
                            f"-DTHERMPAL_STATIC={static}"])
                check_call(["cmake", "--build", build])
                program = os.path.join(build, "colour_stream")
                needed = check_call(["readelf", "-d", program])
                self.assertEqual("libthermpal.so.1" in needed, static == "OFF", needed)
                self.check_stream_program([program], build)

    def test_documented_pkg_config_lines(self):
        """docs/library.md's pkg-config lines, run as written by the shell
        in a folder holding app.c (the C example), against a prefix that
        the loader does not search: the rpath line and the static line
        give programs that start and colour as numpy does; the line meant
        for /usr/local after ldconfig links, and its program says it cannot
        find the library."""
        lines = documented_pkg_config_lines()
        self.assertEqual([kind for kind, _ in lines], ["ldconfig", "rpath", "static"], lines)
        # The shell splits pkg-config's output at spaces: a prefix without.
        prefix = os.path.join(self.scratch(), "prefix")
        install(options().build_dir, prefix)
        environment = dict(os.environ, PREFIX=prefix,
                           PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
        environment.pop("LD_LIBRARY_PATH", None)
        self.assertEqual(check_call(["pkg-config", "--modversion", "thermpal"],
                                    env=environment).strip(), options().version)
        for kind, line in lines:
            with self.subTest(line=line):
                build = self.scratch()
                shutil.copy(os.path.join(options().source_dir, "examples", "colour_stream.c"),
                            os.path.join(build, "app.c"))
                check_call(["bash", "-c", "set -e; " + line], cwd=build, env=environment)
                program = os.path.join(build, "a.out")
                dynamic = check_call(["readelf", "-d", program])
                self.assertEqual("libthermpal.so.1" in dynamic, kind != "static", dynamic)
                if kind == "static":
                    self.assertIn("no dynamic section", dynamic)
                if kind == "ldconfig":
                    completed = subprocess.run([program], cwd=build, env=environment,
                                               stdout=subprocess.PIPE,
                                               stderr=subprocess.STDOUT, text=True)
                    self.assertEqual(completed.returncode, 127, completed.stdout)
                    self.assertIn("libthermpal.so.1: cannot open shared object file",
                                  completed.stdout)
                else:
                    self.check_stream_program([program], build)


class ExportTests(unittest.TestCase):
    """The library exports exactly the functions the header declares, which
    are the names thermpal.def lists."""

    def test_exported_names(self):
        declared = header_functions()
        self.assertGreater(len(declared), 10)
        self.assertEqual(def_functions(), declared)
        if windows():
            import pefile
            dll = pefile.PE(harness.EXE)
            exported = {symbol.name.decode() for symbol in dll.DIRECTORY_ENTRY_EXPORT.symbols}
            self.assertEqual(dll.DIRECTORY_ENTRY_EXPORT.name, b"thermpal.dll")
        else:
            table = check_call(["readelf", "--dyn-syms", "--wide", harness.EXE])
            exported = set()
            for line in table.splitlines():
                fields = line.split()
                # Num: Value Size Type Bind Vis Ndx Name: the library's own
                # global symbols, not those it imports (Ndx UND).
                if len(fields) >= 8 and fields[4] in ("GLOBAL", "WEAK") and fields[6] != "UND":
                    exported.add(fields[7].split("@")[0])
        self.assertEqual(exported, declared)


class AbiTests(ScratchTestCase):
    """The built library against the 1.x ABI recorded in lib/abi/."""

    def record(self):
        soname = re.search(r"Library soname: \[(.*?)\]",
                           check_call(["readelf", "-d", harness.EXE])).group(1)
        return soname, os.path.join(options().source_dir, "lib", "abi", soname + ".abi")

    def compatible(self, old, new):
        """abidiff's verdict, additions and the growth of structs that carry
        their own size allowed (lib/abi/suppressions.txt); the types the
        header only names (palette, colourer) are the library's own."""
        headers = os.path.join(options().source_dir, "include", "thermpal")
        completed = subprocess.run(
            ["abidiff", "--no-added-syms", "--headers-dir1", headers, "--headers-dir2", headers,
             "--suppressions",
             os.path.join(options().source_dir, "lib", "abi", "suppressions.txt"), old, new],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(completed.returncode & 3, 0, f"abidiff failed: {completed.stdout}")
        return completed.returncode == 0, completed.stdout

    def test_abi_matches_the_record(self):
        soname, record = self.record()
        self.assertTrue(os.path.isfile(record),
                        f"no ABI recorded for {soname}: a new major version records its own "
                        f"(docs/library.md, 'The ABI promise')")
        ok, report = self.compatible(record, harness.EXE)
        self.assertTrue(ok, f"the ABI of {soname} changed incompatibly:\n{report}")

    def test_changes_on_edited_records(self):
        """The check fails on a removed function and on reordered members,
        and lets an options struct grow at its end; shown on edited copies
        of the record."""
        _, record = self.record()
        text = read_file(record).decode()

        def struct(name):
            return re.search(r"<class-decl name='%s'.*?</class-decl>" % name, text, re.S)

        removed = re.sub(r"<elf-symbol name='thermpal_colourer_reset'[^>]*/>", "", text)
        removed = re.sub(r"<function-decl name='thermpal_colourer_reset'.*?</function-decl>",
                         "", removed, flags=re.S)
        gray = struct("thermpal_gray")
        swapped = re.sub(r"name='(width|height)'",
                         lambda m: "name='%s'" % ("height" if m.group(1) == "width" else "width"),
                         gray.group(0))
        options_struct = struct("thermpal_options")
        size = int(re.search(r"size-in-bits='(\d+)'", options_struct.group(0)).group(1))
        double = re.search(r"<var-decl name='damping' type-id='([^']+)'",
                           options_struct.group(0)).group(1)
        grown = options_struct.group(0).replace(f"size-in-bits='{size}'",
                                                f"size-in-bits='{size + 64}'", 1)
        grown = grown.replace("</class-decl>", f"""  <data-member access='public' \
layout-offset-in-bits='{size}'>
        <var-decl name='added_in_1_1' type-id='{double}' visibility='default' \
filepath='thermpal.h' line='124' column='1'/>
      </data-member>
    </class-decl>""")
        cases = {  # change: (edited record, compatible)
            "removed function": (removed, False),
            "swapped members": (text[:gray.start()] + swapped + text[gray.end():], False),
            "options grown at the end": (text[:options_struct.start()] + grown
                                         + text[options_struct.end():], True),
        }
        scratch = self.scratch()
        for name, (edited, expected) in cases.items():
            with self.subTest(change=name):
                self.assertNotEqual(edited, text)
                path = os.path.join(scratch, name.replace(" ", "-") + ".abi")
                write_file(path, edited.encode())
                ok, report = self.compatible(record, path)
                self.assertEqual(ok, expected, report)


class PythonWheelTests(ScratchTestCase):
    """The native wheel installed with pip into a fresh virtual environment
    (seeing Debian's numpy), against numpy's computation."""

    def test_wheel_in_a_virtual_environment(self):
        wheel = options().wheel
        self.assertTrue(os.path.isfile(wheel), wheel)
        scratch = self.scratch()
        venv = os.path.join(scratch, "venv")
        # docs/library.md's steps: Debian's interpreter, its numpy seen from
        # the environment, the wheel installed offline.
        check_call(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv])
        python = os.path.join(venv, "bin", "python")
        check_call([os.path.join(venv, "bin", "pip"), "install", "--no-index", wheel])
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("THERMPAL_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
        completed = subprocess.run(
            [python, os.path.join(HERE, "python_module_checks.py"), "--version",
             options().version, "--installed-in", venv], cwd=scratch, env=environment,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(completed.stdout)
        self.assertEqual(completed.returncode, 0, "the module's checks failed (above)")
        listed = check_call([python, "-m", "pip", "show", "--files", "thermpal"])
        self.assertIn("thermpal/libthermpal.so.1", listed)

    def test_wheel_library_is_stripped_and_self_contained(self):
        """The wheel's libthermpal.so.1 needs nothing beyond the C and C++
        run-times, and carries no debug information or symbol table."""
        import zipfile
        with zipfile.ZipFile(options().wheel) as wheel:
            library = wheel.read("thermpal/libthermpal.so.1")
        path = os.path.join(self.scratch(), "libthermpal.so.1")
        write_file(path, library)
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]",
                                check_call(["readelf", "-d", path])))
        self.assertIn("libc.so.6", needed)
        self.assertLessEqual(needed, {"libc.so.6", "libm.so.6", "libstdc++.so.6",
                                      "libgcc_s.so.1", "ld-linux-x86-64.so.2"})
        sections = set(re.findall(r"\]\s+(\.\S+)", check_call(["readelf", "-S", "-W", path])))
        self.assertIn(".dynsym", sections)
        self.assertFalse({name for name in sections
                          if name.startswith(".debug") or name == ".symtab"}, sections)


class ExportNameTests(ScratchTestCase):
    """One vocabulary of export formats: each name, and each short name,
    makes palette-export write the same file, and the Python module (over
    the build's library) give the same bytes."""

    def test_names_agree_between_the_command_and_the_module(self):
        sys.path.insert(0, os.path.join(options().source_dir, "python"))
        os.environ["THERMPAL_LIBRARY"] = harness.EXE
        import thermpal
        command = os.path.join(options().build_dir, "bin", "palette-export")
        palette = thermpal.Palette.from_bytes(PALETTE)
        folder = self.scratch()
        write_file(os.path.join(folder, "pal.bin"), PALETTE)
        short_names = {name: short for short, name in thermpal.EXPORT_SHORT_NAMES.items()}
        self.assertEqual(set(short_names), set(thermpal.EXPORT_FORMATS))
        for name in thermpal.EXPORT_FORMATS:
            with self.subTest(format=name):
                written = []
                for given in (name, short_names[name]):
                    out = tempfile.mkdtemp(dir=folder)
                    status, _, err = run(["--format", given, "--out-dir", out, "pal.bin"],
                                         folder, executable=command)
                    self.assertEqual(status, 0, err)
                    files = os.listdir(out)
                    self.assertEqual(len(files), 1, files)
                    written.append(read_file(os.path.join(out, files[0])))
                self.assertEqual(written[0], written[1])
                for given in (name, short_names[name]):
                    self.assertTrue(palette.export(given, name="pal (bgra)") == written[0],
                                    f"export({given!r}) differs from palette-export's file")


class PythonExampleTests(ScratchTestCase):
    """examples/colour_frames.py with the module from the source tree and the
    library of the build tree (THERMPAL_LIBRARY)."""

    def test_colour_frames(self):
        scratch = self.scratch()
        write_file(os.path.join(scratch, "palette.bin"), PALETTE)
        clip, data = stream_case(12, frames=3)
        environment = dict(os.environ, THERMPAL_LIBRARY=harness.EXE,
                           PYTHONPATH=os.path.join(options().source_dir, "python"))
        script = os.path.join(options().source_dir, "examples", "colour_frames.py")
        for format, damping in (("rgb", "0"), ("bgr", "0.3"), ("index", "0")):
            with self.subTest(format=format, damping=damping):
                picture, lines = expected_stream(clip, float(damping), format)
                completed = subprocess.run(
                    ["/usr/bin/python3", script, "palette.bin", "40", "24", "--format", format,
                     "--damping", damping], input=data, cwd=scratch, env=environment,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                err = completed.stderr.decode()
                self.assertEqual(completed.returncode, 0, err)
                self.assertEqual(err.splitlines(),
                                 [line.replace(": ", ": minmax ", 1) for line in lines])
                self.assertTrue(completed.stdout == picture, "the frames differ from numpy's")


class WindowsExampleTests(ScratchTestCase):
    """colour_stream.c cross-built against the installed DLL, once through
    the mingw import library and once through thermpal.lib, run under wine
    with the DLL beside it."""

    def test_example_under_wine(self):
        prefix = os.path.join(self.scratch(), "prefix")
        install(options().build_dir, prefix, components=("library",))
        for import_library in ("libthermpal.dll.a", "thermpal.lib"):
            with self.subTest(import_library=import_library):
                folder = self.scratch()
                program = os.path.join(folder, "colour_stream.exe")
                check_call([MINGW_CC, "-std=c99", "-Wall", "-Werror", "-o", program,
                            os.path.join(options().source_dir, "examples", "colour_stream.c"),
                            "-I", os.path.join(prefix, "include"),
                            os.path.join(prefix, "lib", import_library)])
                imports = check_call(["x86_64-w64-mingw32-objdump", "-p", program])
                self.assertIn("DLL Name: thermpal.dll", imports)
                shutil.copy(os.path.join(prefix, "bin", "thermpal.dll"), folder)
                self.check_stream_program([program], folder, harness.LAUNCHER)


class VisualStudioLinkTests(ScratchTestCase):
    """thermpal.lib, as Visual Studio's linker takes it: a program compiled
    for the MSVC target and linked by lld-link (the LLVM linker that reads
    and writes what Microsoft's does) with thermpal.lib as its only library,
    run under wine against the installed DLL."""

    def test_msvc_style_link(self):
        prefix = os.path.join(self.scratch(), "prefix")
        install(options().build_dir, prefix, components=("library",))
        folder = self.scratch()
        check_call(["clang", "--target=x86_64-pc-windows-msvc", "-ffreestanding",
                    "-fno-stack-protector", "-O1", "-c", "-I", os.path.join(prefix, "include"),
                    os.path.join(HERE, "msvc_link_check.c"), "-o",
                    os.path.join(folder, "check.obj")])
        check_call(["lld-link", "/nologo", "/entry:start", "/subsystem:console",
                    "/nodefaultlib", "/out:" + os.path.join(folder, "check.exe"),
                    os.path.join(folder, "check.obj"),
                    os.path.join(prefix, "lib", "thermpal.lib")])
        imports = check_call(["x86_64-w64-mingw32-objdump", "-p",
                              os.path.join(folder, "check.exe")])
        self.assertEqual(re.findall(r"DLL Name: (\S+)", imports), ["thermpal.dll"])
        shutil.copy(os.path.join(prefix, "bin", "thermpal.dll"), folder)
        status, out, err = run([], folder, executable=os.path.join(folder, "check.exe"))
        self.assertEqual(status, 0, f"the check stopped at step {status}: {out}{err}")


def add_options(parser):
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--wheel", default="")


if __name__ == "__main__":
    harness.main(add_options)
