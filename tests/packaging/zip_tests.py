#!/usr/bin/python3
"""The Windows release ZIP as its user meets it: made with cpack, unpacked
into a fresh folder, every command run under wine on the samples it ships
as its INSTALL.txt gives them, and every build line of INSTALL.txt run
against the unpacked folder (mingw-w64, its static line, pkg-config, CMake
with the shipped toolchain file, and Visual Studio's thermpal.lib through
lld-link). The programs built colour the sample frames as numpy's model
does. Natively: the sample palette is what the probe saves against the
simulated SDK.

    zip_tests.py --exe LIBRARY [--launcher ARG]... --version V --source-dir DIR
                 --build-dir DIR [--probe PROGRAM --sdk-dir DIR] [TestClass ...]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import toolkit_harness as harness  # noqa: E402
from toolkit_harness import read_file, run  # noqa: E402
import reference  # noqa: E402
from packaging_tests import check_call, run_binary  # noqa: E402

WIDTH, HEIGHT = 160, 128
SAMPLE_FRAMES = ["scene-0001.png", "scene-0002.png", "scene-0003.png"]


def options():
    return harness.OPTIONS


def samples_dir():
    return os.path.join(options().source_dir, "samples")


def sample_palette():
    return read_file(os.path.join(samples_dir(), "simulated-camera.bin"))


def sample_frames():
    """The sample frames as numpy reads them from the raw stream; the PNGs
    are checked to hold the same."""
    data = np.frombuffer(read_file(os.path.join(samples_dir(), "scene-160x128.raw")), "<u2")
    return [frame.reshape(HEIGHT, WIDTH).astype(np.uint16)
            for frame in np.split(data, len(SAMPLE_FRAMES))]


def expected_colours(format):
    """Each sample frame coloured as one minmax sequence, and its range."""
    frames = sample_frames()
    rgb = reference.colours(sample_palette())
    results = reference.sequence(frames, "minmax")
    pictures = [reference.coloured(frame, mapping, rgb, format)
                for frame, (mapping, _, _) in zip(frames, results)]
    return pictures, [(low, high) for _, low, high in results]


def unpack_release(scratch):
    """The ZIP as cpack makes it, unpacked into scratch; its one top folder."""
    package = f"palette-probe-{harness.VERSION}-win64"
    made = os.path.join(scratch, "made")
    subprocess.run(["cpack", "--config", os.path.join(options().build_dir, "CPackConfig.cmake"),
                    "-B", made], check=True, stdout=subprocess.DEVNULL)
    unpacked = os.path.join(scratch, "unpacked")
    with zipfile.ZipFile(os.path.join(made, package + ".zip")) as archive:
        tops = {name.split("/", 1)[0] for name in archive.namelist()}
        if tops != {package}:
            raise AssertionError(f"the ZIP's top entries are {sorted(tops)}, not {package}/")
        archive.extractall(unpacked)
    return os.path.join(unpacked, package)


def install_lines(top, starts, section=""):
    """The indented lines of the unpacked INSTALL.txt (of its section of
    that title, when given) that start with one of starts, in order."""
    lines = read_file(os.path.join(top, "INSTALL.txt")).decode("utf-8").splitlines()
    if section:
        first = lines.index(section) + 2
        ends = [n - 1 for n in range(first, len(lines)) if re.fullmatch(r"-{3,}", lines[n])]
        lines = lines[first:ends[0] if ends else len(lines)]
    return [line.strip() for line in lines
            if line.startswith("  ") and line.strip().startswith(starts)]


class UnpackedZipTestCase(harness.ScratchTestCase):
    scratch_prefix = "thermpal-zip-"

    @classmethod
    def setUpClass(cls):
        cls.zip_scratch = tempfile.mkdtemp(prefix="thermpal-zip-")
        cls.top = unpack_release(cls.zip_scratch)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.zip_scratch)

    def fresh_copy(self):
        """The unpacked folder copied afresh, for a test that writes in it."""
        copy = os.path.join(self.scratch(), os.path.basename(self.top))
        shutil.copytree(self.top, copy)
        return copy


class ZipCommandTests(UnpackedZipTestCase):
    """The commands of INSTALL.txt's "Trying it without a camera", run as
    given from the unpacked folder, and their files against numpy."""

    def test_commands_on_the_samples(self):
        folder = self.fresh_copy()
        lines = install_lines(folder, ("mkdir ", "palette-"), "Trying it without a camera")
        self.assertEqual([line.split()[0] for line in lines],
                         ["mkdir", "palette-export.exe", "palette-apply.exe",
                          "palette-compare.exe", "palette-unapply.exe"])
        for line in lines:
            words = line.split()
            if words[0] == "mkdir":
                for name in words[1:]:
                    os.mkdir(os.path.join(folder, name))
                continue
            with self.subTest(line=line):
                status, out, err = run(words[1:], folder,
                                       executable=os.path.join(folder, words[0]))
                self.assertEqual(status, 0, f"{line}: {out}{err}")
                if words[0] == "palette-compare.exe":
                    self.assertIn("same", out)
        # The exported tables hold the sample's entries (blue, green, red).
        entries = np.frombuffer(sample_palette(), np.uint8).reshape(256, 4)
        exported = os.path.join(folder, "exported")
        self.assertEqual(read_file(os.path.join(exported, "simulated-camera-bgr.bin")),
                         entries[:, :3].tobytes())
        self.assertEqual(read_file(os.path.join(exported, "simulated-camera.lut")),
                         entries[:, 2::-1].T.tobytes())
        # The coloured frames are the model's minmax sequence.
        pictures, _ = expected_colours("rgb")
        for name, picture in zip(SAMPLE_FRAMES, pictures):
            with self.subTest(frame=name):
                with Image.open(os.path.join(samples_dir(), name)) as gray:
                    self.assertTrue(np.array_equal(np.array(gray), sample_frames()[
                        SAMPLE_FRAMES.index(name)]), f"samples/{name} is not the raw frame")
                with Image.open(os.path.join(folder, "coloured", name)) as coloured:
                    self.assertEqual(coloured.mode, "RGB")
                    self.assertTrue(np.array_equal(np.array(coloured), picture),
                                    f"coloured/{name} differs from numpy's colours")
        # A lossless picture reads back to the entries numpy's model gave.
        indices, _ = expected_colours("index")
        with Image.open(os.path.join(folder, "read-back", "scene-0001-entries.png")) as entries:
            self.assertTrue(np.array_equal(np.array(entries), indices[0]),
                            "read-back/scene-0001-entries.png differs from the frame's entries")


class ZipBuildLineTests(UnpackedZipTestCase):
    """Each build line of INSTALL.txt, run in a fresh copy of the unpacked
    folder; each program built then run under wine as INSTALL.txt runs it."""

    def run_example(self, folder, program):
        """INSTALL.txt's run line with program in place of colour_stream.exe:
        the BGRA frames and the range lines of numpy's model."""
        [line] = install_lines(folder, ("colour_stream.exe ",))
        command, redirections = line.split(" < ")
        stream = redirections.split(" > ")[0]
        status, out, err = run_binary([program] + command.split()[1:], folder,
                                      read_file(os.path.join(folder, *stream.split("\\"))),
                                      harness.LAUNCHER)
        pictures, ranges = expected_colours("bgra")
        self.assertEqual((status, err.splitlines()),
                         (0, [f"frame {n}: {low}:{high}"
                              for n, (low, high) in enumerate(ranges, 1)]))
        self.assertTrue(out == b"".join(picture.tobytes() for picture in pictures),
                        f"{program}'s frames differ from numpy's")

    def imports(self, program):
        text = check_call(["x86_64-w64-mingw32-objdump", "-p", program])
        return re.findall(r"DLL Name: (\S+)", text)

    def test_mingw_lines(self):
        lines = install_lines(self.top, ("x86_64-w64-mingw32-gcc ",))
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            with self.subTest(line=line):
                folder = self.fresh_copy()
                check_call(["bash", "-c", line], cwd=folder)
                program = os.path.join(folder, "colour_stream.exe")
                if "-static" in line.split():
                    self.assertNotIn("thermpal.dll", self.imports(program))
                else:
                    self.assertIn("thermpal.dll", self.imports(program))
                    shutil.copy(os.path.join(folder, "bin", "thermpal.dll"), folder)
                self.run_example(folder, program)

    def test_pkg_config_line(self):
        folder = self.fresh_copy()
        [line] = install_lines(folder, ("PKG_CONFIG_PATH=",))
        flags = check_call(["bash", "-c", line], cwd=folder).split()
        check_call(["x86_64-w64-mingw32-gcc", "-std=c99", "-Wall", "-Werror", "-o",
                    "colour_stream.exe", "examples/colour_stream.c"] + flags, cwd=folder)
        shutil.copy(os.path.join(folder, "bin", "thermpal.dll"), folder)
        self.run_example(folder, os.path.join(folder, "colour_stream.exe"))

    def test_cmake_lines_with_the_toolchain(self):
        """The cross-building pair, with $PWD: the shipped toolchain file
        finds the package in the unpacked folder, and the build puts the
        DLL beside the program."""
        folder = self.fresh_copy()
        lines = [line for line in install_lines(folder, ("cmake ",)) if "$PWD" in line]
        lines += [line for line in install_lines(folder, ("cmake --build",))
                  if "--config" not in line]
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            check_call(["bash", "-c", line], cwd=folder)
        program = os.path.join(folder, "build-examples", "colour_stream.exe")
        self.assertEqual(self.imports(program).count("thermpal.dll"), 1)
        self.assertEqual(read_file(os.path.join(folder, "build-examples", "thermpal.dll")),
                         read_file(os.path.join(folder, "bin", "thermpal.dll")))
        self.run_example(folder, program)

    def test_visual_studio_line_through_lld_link(self):
        """cl itself can't run here: its line's include folder and
        thermpal.lib, given to clang for the MSVC target and lld-link, make
        a program that calls the DLL and checks its answers."""
        folder = self.fresh_copy()
        [line] = install_lines(folder, ("cl ",))
        words = line.split()
        include = words[words.index("/I") + 1]
        [library] = [word for word in words if word.endswith(".lib")]
        self.assertEqual(library, "lib\\thermpal.lib")
        native = os.path.join(folder, *include.split("\\"))
        check_call(["clang", "--target=x86_64-pc-windows-msvc", "-ffreestanding",
                    "-fno-stack-protector", "-O1", "-c", "-I", native,
                    os.path.join(HERE, "msvc_link_check.c"), "-o", "check.obj"], cwd=folder)
        check_call(["lld-link", "/nologo", "/entry:start", "/subsystem:console",
                    "/nodefaultlib", "/out:check.exe", "check.obj",
                    os.path.join(folder, *library.split("\\"))], cwd=folder)
        self.assertEqual(self.imports(os.path.join(folder, "check.exe")), ["thermpal.dll"])
        shutil.copy(os.path.join(folder, "bin", "thermpal.dll"), folder)
        status, out, err = run([], folder, executable=os.path.join(folder, "check.exe"))
        self.assertEqual(status, 0, f"the check stopped at step {status}: {out}{err}")


class SamplePaletteTests(harness.ScratchTestCase):
    """samples/simulated-camera.bin is the very file the probe saves against
    the simulated SDK with its default settings."""

    def test_sample_is_what_the_probe_saves(self):
        folder = self.scratch()
        probe = shutil.copy(options().probe, folder)
        for library in ("ThermalSDK.dll", "CoreSDKLib.dll"):
            shutil.copy(os.path.join(options().sdk_dir, library), folder)
        environment = {name: value for name, value in os.environ.items()
                       if not name.startswith("SIMSDK_")}
        completed = subprocess.run([probe], cwd=folder, env=environment,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        self.assertEqual(read_file(os.path.join(folder, "official_palette_live.bin")),
                         sample_palette())


def add_options(parser):
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--probe", default="")
    parser.add_argument("--sdk-dir", default="")


if __name__ == "__main__":
    harness.main(add_options)
