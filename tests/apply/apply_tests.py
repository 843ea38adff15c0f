#!/usr/bin/python3
"""Runs the palette-apply executable as a process and checks its pictures
against numpy's own computation of each range rule (decoding them with
OpenCV), its 8-bit path against OpenCV's applyColorMap, its refusals and
its memory use.

    apply_tests.py --exe PATH [--launcher ARG]... --version V [TestClass ...]

--launcher (repeatable) is put before the executable, e.g. --launcher wine.
The program runs in a scratch directory with relative paths only.
"""
import math
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import cv2
import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import numpy_reference as model  # noqa: E402
import toolkit_harness as harness  # noqa: E402
from toolkit_harness import directory_snapshot, run, write_file  # noqa: E402

GNU_TIME = "/usr/bin/time"


# Entry k: blue k, green 255 - k, red k*k/256, in the file's bgra order, so
# an output pixel's blue names its entry.
PALETTE = bytes(b for k in range(256) for b in (k, 255 - k, (k * k) >> 8, 0))
# OpenCV's colour table for it: 256 x 1, blue, green, red.
BGR_TABLE = np.frombuffer(PALETTE, np.uint8).reshape(256, 1, 4)[:, :, :3].copy()


def write_pgm(path, frame, largest):
    """Binary PGM with a comment in its header; samples big-endian above 255."""
    height, width = frame.shape
    samples = frame.astype(">u2" if largest > 255 else "u1").tobytes()
    write_file(path, b"P5\n# made by the tests\n%d %d\n%d\n" % (width, height, largest) + samples)


def write_png(path, width, height, depth, colour_type, rows):
    """A PNG made by hand, for the kinds OpenCV can't write (1-bit, palette,
    gray with alpha); rows are the packed bytes of each row."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    body = chunk(b"IHDR", header)
    if colour_type == 3:
        body += chunk(b"PLTE", bytes(range(6)))
    body += chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows)))
    write_file(path, b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b""))


def frame16(seed, width=40, height=30):
    """Mostly 1,000 to 5,000, with a few far outliers, so clipping matters."""
    rng = np.random.default_rng(seed)
    frame = rng.integers(1000, 5001, (height, width)).astype(np.uint16)
    frame[0, :3] = (0, 7, 65535)
    frame[-1, -4:] = 30000
    return frame


def frame8():
    values = np.arange(40 * 30) % 256
    return np.random.default_rng(3).permutation(values).reshape(30, 40).astype(np.uint8)


# The range rules, computed independently with numpy as docs/palette-apply.md
# states them: each returns (entry of every pixel, low, high).
def linear(frame, low, high):
    values = frame.astype(np.float64)
    if low == high:
        return np.where(values > high, 255, 0).astype(np.uint8)
    entries = np.floor(255.0 * (values - low) / (high - low) + 0.5)
    return np.clip(entries, 0, 255).astype(np.uint8)


def rule_minmax(frame):
    low, high = int(frame.min()), int(frame.max())
    return linear(frame, low, high), low, high


def rule_percentile(percent):
    def rule(frame):
        ordered = np.sort(frame, axis=None)
        count = ordered.size
        clipped = math.floor(count * percent / 200)
        low, high = int(ordered[clipped]), int(ordered[count - 1 - clipped])
        return linear(frame, low, high), low, high
    return rule


def rule_fixed(low, high):
    return lambda frame: (linear(frame, low, high), low, high)


def rule_equalised(ceiling=None):
    def rule(frame):
        counts = np.bincount(frame.ravel(), minlength=65536).astype(np.int64)
        if ceiling is not None:
            counts = np.minimum(counts, ceiling)
        cdf = np.cumsum(counts)
        low, high = int(frame.min()), int(frame.max())
        span = cdf[-1] - cdf[low]
        if span == 0:
            return np.zeros(frame.shape, np.uint8), low, high
        entries = np.floor(255.0 * (cdf[frame] - cdf[low]) / span + 0.5)
        return entries.astype(np.uint8), low, high
    return rule


def rule_direct(frame):
    return frame.astype(np.uint8), 0, 255


def decode_output(path):
    """The output as (height, width, 3) blue, green, red, checked to be an
    8-bit RGB PNG: Pillow tells the format and colour type (RGB, not gray,
    palette or alpha), OpenCV the depth, which Pillow narrows to 8 bits."""
    with Image.open(path) as image:
        assert (image.format, image.mode) == ("PNG", "RGB"), "%s: %s %s" % (
            path, image.format, image.mode)
    picture = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    assert picture is not None and picture.dtype == np.uint8, path
    assert picture.ndim == 3 and picture.shape[2] == 3, path
    return picture


class ScratchTestCase(harness.ScratchTestCase):
    scratch_prefix = "palette-apply-"

    def scratch(self):
        """A scratch directory with the default palette and an empty out/."""
        directory = super().scratch()
        write_file(os.path.join(directory, "official_palette_live.bin"), PALETTE)
        os.mkdir(os.path.join(directory, "out"))
        return directory


FLAT = np.full((30, 40), 1234, np.uint16)
RAW_FRAMES = [frame16(10 + n) for n in range(3)]
TWELVE = [frame16(20 + n, 5, 4) for n in range(12)]
# PGMs whose maximum is neither 255 nor 65,535: it sets the samples' width only.
TWELVE_BIT = np.minimum(frame16(4), 4095)
UP_TO_200 = (frame8() % 201).astype(np.uint8)


def make_inputs(directory):
    """Every kind of input; returns name -> list of its frames."""
    cv2.imwrite(os.path.join(directory, "png16.png"), frame16(1))
    cv2.imwrite(os.path.join(directory, "png8.png"), frame8())
    cv2.imwrite(os.path.join(directory, "flat.png"), FLAT)
    write_pgm(os.path.join(directory, "sixteen.pgm"), frame16(2), 65535)
    write_pgm(os.path.join(directory, "eight.pgm"), frame8(), 255)
    write_file(os.path.join(directory, "clip.raw"),
               b"".join(frame.astype("<u2").tobytes() for frame in RAW_FRAMES))
    write_file(os.path.join(directory, "twelve.bin"),
               b"".join(frame.astype("<u2").tobytes() for frame in TWELVE))
    # A raw file of one frame, its extension in capitals.
    write_file(os.path.join(directory, "single.RAW"), RAW_FRAMES[0].astype("<u2").tobytes())
    write_pgm(os.path.join(directory, "twelve-bit.pgm"), TWELVE_BIT, 4095)
    write_pgm(os.path.join(directory, "up-to-200.pgm"), UP_TO_200, 200)
    return {"png16.png": [frame16(1)], "png8.png": [frame8()], "flat.png": [FLAT],
            "sixteen.pgm": [frame16(2)], "eight.pgm": [frame8()], "clip.raw": RAW_FRAMES,
            "twelve.bin": TWELVE, "single.RAW": RAW_FRAMES[:1], "twelve-bit.pgm": [TWELVE_BIT],
            "up-to-200.pgm": [UP_TO_200]}


class RangeRuleTests(ScratchTestCase):
    """Each input kind under each rule, against numpy's computation."""

    def check_run(self, directory, args, frames, rule, name, outputs, order="bgra"):
        status, out, err = run(["--out-dir", "out"] + args, directory)
        self.assertEqual((status, err), (0, ""), out)
        # Outputs are named with the platform's separator.
        lines = out.replace("\\", "/").splitlines()
        self.assertEqual(len(lines), len(outputs), out)
        colours = np.frombuffer(PALETTE, np.uint8).reshape(256, 4)[:, :3]
        if order == "rgba":
            colours = colours[:, ::-1]
        for frame, output, line in zip(frames, outputs, lines):
            entries, low, high = rule(frame)
            self.assertEqual(line, "wrote out/%s (%s %d:%d)" % (output, name, low, high))
            picture = decode_output(os.path.join(directory, "out", output))
            self.assertEqual(picture.shape[:2], frame.shape)
            expected = colours[entries]
            mismatched = np.argwhere((picture != expected).any(axis=2))
            self.assertEqual(len(mismatched), 0, "%s: first wrong pixel %s, value %d"
                             % (output, mismatched[:1].tolist(),
                                frame[tuple(mismatched[0])] if len(mismatched) else 0))

    def test_every_input_kind_under_every_rule(self):
        sixteen_bit = [
            ([], "minmax", rule_minmax),
            (["--range", "minmax"], "minmax", rule_minmax),
            (["--range", "percentile"], "percentile=0.35", rule_percentile(0.35)),
            (["--range", "percentile=2.5"], "percentile=2.5", rule_percentile(2.5)),
            (["--range", "percentile=0"], "percentile=0", rule_percentile(0)),
            (["--range=fixed=1500:4000"], "fixed", rule_fixed(1500, 4000)),
            (["--range", "histeq"], "histeq", rule_equalised()),
            (["--range", "plateau=2"], "plateau=2", rule_equalised(2)),
            # An option given twice takes its last value.
            (["--range", "histeq", "--range=minmax"], "minmax", rule_minmax),
        ]
        eight_bit = [
            ([], "direct", rule_direct),
            (["--range", "minmax"], "minmax", rule_minmax),
            (["--range", "fixed=10:200"], "fixed", rule_fixed(10, 200)),
            (["--range", "histeq"], "histeq", rule_equalised()),
            (["--range", "percentile=10"], "percentile=10", rule_percentile(10)),
        ]
        directory = self.scratch()
        inputs = make_inputs(directory)
        cases = []
        for name in ("png16.png", "sixteen.pgm", "clip.raw", "twelve.bin", "flat.png",
                     "single.RAW", "twelve-bit.pgm"):
            cases += [(name, rule) for rule in sixteen_bit]
        for name in ("png8.png", "eight.pgm", "up-to-200.pgm"):
            cases += [(name, rule) for rule in eight_bit]
        for name, (args, rule_name, rule) in cases:
            with self.subTest(input=name, args=args):
                shutil.rmtree(os.path.join(directory, "out"))
                os.mkdir(os.path.join(directory, "out"))
                frames = inputs[name]
                stem = name.rsplit(".", 1)[0]
                if len(frames) == 1:
                    outputs = [stem + ".png"]
                else:
                    width = len(str(len(frames)))
                    outputs = ["%s-%0*d.png" % (stem, width, n + 1) for n in range(len(frames))]
                size = ["--size", "%dx%d" % frames[0].shape[::-1]] if name.lower().endswith(
                    (".raw", ".bin")) else []
                self.check_run(directory, args + size + [name], frames, rule, rule_name, outputs)
                self.assertEqual(sorted(os.listdir(os.path.join(directory, "out"))), outputs)

    def test_several_files_in_one_run_and_the_other_byte_order(self):
        directory = self.scratch()
        inputs = make_inputs(directory)
        frames = inputs["png16.png"] + inputs["sixteen.pgm"] + inputs["flat.png"]
        outputs = ["png16.png", "sixteen.png", "flat.png"]
        self.check_run(directory, ["--order", "rgba", "png16.png", "sixteen.pgm", "flat.png"],
                       frames, rule_minmax, "minmax", outputs, order="rgba")

    def test_palette_option_and_earlier_outputs_replaced(self):
        directory = self.scratch()
        make_inputs(directory)
        reversed_palette = b"".join(PALETTE[4 * k:4 * k + 4] for k in reversed(range(256)))
        os.mkdir(os.path.join(directory, "pals"))
        write_file(os.path.join(directory, "pals", "other.bin"), reversed_palette)
        write_file(os.path.join(directory, "out", "png8.png"), b"an earlier output")
        status, _, err = run(["--palette", "pals/other.bin", "--out-dir", "out", "png8.png"],
                             directory)
        self.assertEqual((status, err), (0, ""))
        picture = decode_output(os.path.join(directory, "out", "png8.png"))
        # Entry v of the reversed palette is entry 255 - v of ours.
        self.assertTrue((picture[:, :, 0] == 255 - frame8()).all())

    def test_a_run_over_its_own_earlier_outputs_costs_what_the_first_did(self):
        # Whether an output is one of the inputs is asked of each name once.
        # Asked of every output and input pair, a second run over 200 frames
        # took 43 s under wine (each lookup there a round trip), the first
        # 0.3 s; natively the pairs cost little, so this shows under wine.
        directory = self.scratch()
        names = ["f%03d.png" % n for n in range(300)]
        for n, name in enumerate(names):
            cv2.imwrite(os.path.join(directory, name), frame16(n, 8, 8))
        write_file(os.path.join(directory, "official_palette_live.bin"), PALETTE)
        seconds = []
        outputs = []
        for _ in range(2):
            started = time.monotonic()
            status, _, err = run(["--out-dir", "out"] + names, directory)
            seconds.append(time.monotonic() - started)
            self.assertEqual((status, err), (0, ""))
            outputs.append(directory_snapshot(os.path.join(directory, "out")))
        self.assertEqual(len(outputs[0]), len(names))
        self.assertEqual(outputs[1], outputs[0])
        self.assertLess(seconds[1], 3 * seconds[0] + 3, "first run %.2f s, second %.2f s"
                        % tuple(seconds))


class OpenCvTests(ScratchTestCase):
    def test_eight_bit_frames_match_apply_color_map(self):
        directory = self.scratch()
        make_inputs(directory)
        expected = cv2.applyColorMap(frame8(), BGR_TABLE)
        for name in ("png8.png", "eight.pgm"):
            with self.subTest(name):
                status, _, err = run(["--out-dir", "out", name], directory)
                self.assertEqual((status, err), (0, ""))
                output = os.path.join(directory, "out", name.rsplit(".", 1)[0] + ".png")
                self.assertTrue(np.array_equal(decode_output(output), expected))


class BadInputTests(ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        cls.template = tempfile.mkdtemp(prefix="palette-apply-template-")
        root = cls.template
        write_file(os.path.join(root, "official_palette_live.bin"), PALETTE)
        write_file(os.path.join(root, "short.bin.pal"), PALETTE[:1000])
        os.mkdir(os.path.join(root, "out"))
        make_inputs(root)
        one_row = [b"\xaa" * 2] * 4
        write_png(os.path.join(root, "one-bit.png"), 16, 4, 1, 0, one_row)
        write_png(os.path.join(root, "two-bit.png"), 8, 4, 2, 0, one_row)
        write_png(os.path.join(root, "four-bit.png"), 4, 4, 4, 0, one_row)
        write_png(os.path.join(root, "indexed.png"), 16, 4, 8, 3, [bytes(16)] * 4)
        write_png(os.path.join(root, "gray-alpha.png"), 4, 4, 8, 4, [bytes(8)] * 4)
        cv2.imwrite(os.path.join(root, "colour.png"), np.zeros((4, 4, 3), np.uint8))
        cv2.imwrite(os.path.join(root, "rgba.png"), np.zeros((4, 4, 4), np.uint8))
        write_file(os.path.join(root, "ascii.pgm"), b"P2\n2 1\n255\n0 255\n")
        write_file(os.path.join(root, "colour.ppm"), b"P6\n1 1\n255\n\0\0\0")
        write_file(os.path.join(root, "short.pgm"), b"P5\n4 4\n255\n" + bytes(15))
        write_file(os.path.join(root, "long.pgm"), b"P5\n4 4\n255\n" + bytes(17))
        write_file(os.path.join(root, "no-size.pgm"), b"P5\n4\n")
        with open(os.path.join(root, "png8.png"), "rb") as whole:
            write_file(os.path.join(root, "cut.png"), whole.read()[:20])
        write_file(os.path.join(root, "empty.raw"), b"")
        write_file(os.path.join(root, "notes.txt"), b"not a picture\n")
        os.mkdir(os.path.join(root, "folder.png"))
        # Two inputs that would give the same output name.
        os.mkdir(os.path.join(root, "a"))
        os.mkdir(os.path.join(root, "b"))
        shutil.copy(os.path.join(root, "png8.png"), os.path.join(root, "a", "same.png"))
        shutil.copy(os.path.join(root, "eight.pgm"), os.path.join(root, "b", "same.pgm"))
        shutil.copy(os.path.join(root, "eight.pgm"), os.path.join(root, "b", "SAME.pgm"))
        # A palette where an output would go.
        write_file(os.path.join(root, "out", "png16.png"), PALETTE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.template)

    def test_refused_with_status_2_one_line_and_nothing_written(self):
        cases = [
            (["--size", "40x30", "empty.raw"], "empty.raw"),
            (["--size", "41x30", "clip.raw"], "not a whole number"),
            (["--size", "40x31", "clip.raw"], "not a whole number"),
            (["clip.raw"], "--size"),
            (["--size", "40x30", "png16.png"], "raw frames only"),
            (["--size", "40x30", "clip.raw", "eight.pgm"], "raw frames only"),
            (["--size", "40", "clip.raw"], "--size"),
            (["--size", "0x30", "clip.raw"], "--size"),
            (["--size", "65536x1", "clip.raw"], "--size"),
            (["one-bit.png"], "1-bit"),
            (["two-bit.png"], "2-bit"),
            (["four-bit.png"], "4-bit"),
            (["colour.png"], "colour PNG"),
            (["rgba.png"], "colour PNG"),
            (["indexed.png"], "palette"),
            (["gray-alpha.png"], "alpha"),
            (["ascii.pgm"], "P2"),
            (["colour.ppm"], "P6"),
            (["short.pgm"], "short.pgm"),
            (["long.pgm"], "long.pgm"),
            (["no-size.pgm"], "no-size.pgm"),
            (["cut.png"], "cut.png"),
            (["notes.txt"], "neither a PNG nor a PGM"),
            (["folder.png"], "folder.png"),
            (["missing.png"], "missing.png"),
            (["--range", "median", "png16.png"], "--range 'median' is not a range rule"),
            (["--range", "minmax=3", "png16.png"], "minmax=3"),
            (["--range", "percentile=100", "png16.png"], "percentile=100"),
            (["--range", "percentile=-1", "png16.png"], "percentile=-1"),
            (["--range", "percentile=1e-3", "png16.png"], "percentile=1e-3"),
            (["--range", "fixed=5:5", "png16.png"], "fixed=5:5"),
            (["--range", "fixed=9:3", "png16.png"], "fixed=9:3"),
            (["--range", "fixed=0:65536", "png16.png"], "fixed=0:65536"),
            (["--range", "fixed=10", "png16.png"], "fixed=10"),
            (["--range", "plateau=0", "png16.png"], "plateau=0"),
            # Past 32 bits: wraps to 1 where a long is 32 bits wide (Windows).
            (["--range", "plateau=4294967297", "png16.png"], "plateau=4294967297"),
            (["--range", "fixed=0:4294967396", "png16.png"], "fixed=0:4294967396"),
            (["--range", "plateau", "png16.png"], "plateau"),
            (["--range", "", "png16.png"], "--range '' is not a range rule"),
            (["--size", "", "clip.raw"], "--size ''"),
            # CLI11 takes the next word as the empty option's value.
            (["--range=", "png16.png"], "no FRAME given"),
            (["--size=", "clip.raw"], "no FRAME given"),
            (["--palette", "missing.bin", "png16.png"], "missing.bin"),
            (["--palette", "short.bin.pal", "png16.png"], "1000 bytes"),
            (["--order", "argb", "png16.png"], "argb"),
            (["--out-dir", "missing", "png16.png"], "'missing' does not exist"),
            ([], "no FRAME given"),
            # Bad input anywhere writes nothing, even after good frames.
            (["png16.png", "eight.pgm", "one-bit.png"], "one-bit.png"),
            (["--size", "40x30", "clip.raw", "empty.raw"], "empty.raw"),
            # An output over an input: the frame itself, or the palette.
            (["--out-dir", ".", "png8.png"], "would overwrite the input"),
            (["--out-dir", ".", "eight.pgm", "png8.png"], "would overwrite the input"),
            (["--palette", "out/png16.png", "--out-dir", "out", "png16.png"],
             "would overwrite the input"),
            # Two inputs, one output name; also when only the case differs.
            (["--out-dir", "out", "a/same.png", "b/same.pgm"], "same.png"),
            (["--out-dir", "out", "a/same.png", "b/SAME.pgm"], "SAME.png"),
            (["--out-dir", "out", "png8.png", "png8.png"], "png8.png"),
            # Streams, the AGC and the jobs.
            (["--to", "jpeg", "png16.png"], "unknown --to 'jpeg'"),
            (["--to", "rgb24", "-"], "--size"),
            (["--size", "40x30", "-"], "--to"),
            (["--size", "40x30", "--to", "index", "-", "clip.raw"], "only FRAME"),
            (["--damping", "1", "png16.png"], "--damping '1'"),
            (["--damping=-0.5", "png16.png"], "--damping '-0.5'"),
            (["--damping", "1e-1", "png16.png"], "--damping '1e-1'"),
            (["--min-span", "0", "png16.png"], "--min-span '0'"),
            (["--min-span", "65536", "png16.png"], "--min-span '65536'"),
            (["--roi", "1,2,3", "png16.png"], "--roi '1,2,3'"),
            (["--roi", "0,0,0,5", "png16.png"], "--roi '0,0,0,5'"),
            (["--roi", "0,0,41,30", "png16.png"], "not wholly inside the 40x30"),
            (["--roi", "30,25,10,6", "png8.png", "png16.png"], "not wholly inside"),
            (["--roi", "0,0,40,31", "--size", "40x30", "--to", "rgb24", "-"],
             "standard input"),
            (["--jobs", "0", "png16.png"], "--jobs '0'"),
            (["--jobs", "x", "png16.png"], "--jobs 'x'"),
            # The AGC's parameter set; --curves is not written either.
            (["--tail-low=-1", "--curves", "c.csv", "png16.png"], "--tail-low '-1'"),
            (["--tail-high", "100", "png16.png"], "--tail-high '100'"),
            (["--tail-low", "60", "--tail-high", "40", "png16.png"], "60 + 40 %"),
            (["--max-gain", "0", "png16.png"], "--max-gain '0'"),
            (["--max-gain=-2", "png16.png"], "--max-gain '-2'"),
            (["--linear-percent", "101", "png16.png"], "--linear-percent '101'"),
            (["--plateau-mode", "spread", "png16.png"], "--plateau-mode 'spread'"),
            (["--detail-threshold", "0", "png16.png"], "--detail-threshold '0'"),
            (["--time-constant", "0", "--fps", "30", "png16.png"], "--time-constant '0'"),
            (["--time-constant", "0.5", "png16.png"], "needs --fps"),
            (["--time-constant", "0.5", "--fps", "0", "png16.png"], "--fps '0'"),
            (["--time-constant", "1", "--fps", "9", "--damping", "0.5", "png16.png"],
             "--damping or --time-constant"),
            (["--curves", "png16.png", "png16.png"], "would overwrite the input"),
            (["--curves", "out/png16.png", "png16.png"], "would be the output"),
            (["--curves", "c.csv", "png16.png", "one-bit.png"], "one-bit.png"),
            (["--lock-range", "--size", "40x30", "--to", "index", "-"], "--lock-range"),
            (["--dde-gain", "0", "png16.png"], "--dde-gain '0'"),
            (["--dde-gain", "16.5", "png16.png"], "--dde-gain '16.5'"),
            (["--dde-gain", "1", "--dde-radius", "33", "png16.png"], "--dde-radius '33'"),
            (["--dde-gain", "1", "--dde-edge", "0", "png16.png"], "--dde-edge '0'"),
            (["--dde-gain", "1", "--dde-headroom", "65", "png16.png"], "--dde-headroom '65'"),
        ]
        for args, expected in cases:
            with self.subTest(args=" ".join(args)):
                directory = os.path.join(self.scratch(), "case")
                shutil.copytree(self.template, directory)
                before = directory_snapshot(directory)
                if "--out-dir" not in args:
                    args = ["--out-dir", "out"] + args
                status, out, err = run(args, directory)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertRegex(err, r"\Apalette-apply: [^\n]+\n\Z")
                self.assertIn(expected, err)
                self.assertEqual(directory_snapshot(directory), before)

    def test_failed_write_stops_with_status_1_and_keeps_earlier_outputs_whole(self):
        directory = os.path.join(self.scratch(), "case")
        shutil.copytree(self.template, directory)
        # A folder where the second output goes makes its move into place fail.
        os.mkdir(os.path.join(directory, "out", "eight.png"))
        status, out, err = run(["--out-dir", "out", "png8.png", "eight.pgm", "sixteen.pgm"],
                                directory)
        self.assertEqual(status, 1)
        self.assertRegex(err, r"\Apalette-apply: [^\n]*eight\.png[^\n]*\n\Z")
        self.assertEqual(out.replace("\\", "/"), "wrote out/png8.png (direct 0:255)\n")
        self.assertTrue(np.array_equal(decode_output(os.path.join(directory, "out", "png8.png")),
                                       cv2.applyColorMap(frame8(), BGR_TABLE)))
        self.assertEqual(sorted(os.listdir(os.path.join(directory, "out"))),
                         ["eight.png", "png16.png", "png8.png"])


    def test_damaged_pixels_anywhere_write_nothing(self):
        # PNGs are decoded as their frames are read, by any job; outputs are
        # moved into place only after the last frame, so damage in any file,
        # even after many staged outputs, leaves nothing written.
        with open(os.path.join(self.template, "png8.png"), "rb") as file:
            good = file.read()
        # A whole header, then compressed data that is not zlib's.
        damaged = good[:33] + struct.pack(">I", 16) + b"IDAT" + b"\xff" * 16 + b"\0" * 4 + \
            good[-12:]
        goods = ["good-%02d.png" % n for n in range(40)]
        for position in (0, 1, 20, 40):
            for jobs in ("1", "2"):
                with self.subTest(position=position, jobs=jobs):
                    directory = os.path.join(self.scratch(), "case")
                    shutil.copytree(self.template, directory)
                    for name in goods:
                        write_file(os.path.join(directory, name), good)
                    write_file(os.path.join(directory, "damaged.png"), damaged)
                    before = directory_snapshot(directory)
                    inputs = goods[:position] + ["damaged.png"] + goods[position:]
                    status, out, err = run(["--jobs", jobs, "--out-dir", "out"] + inputs,
                                           directory)
                    self.assertEqual((status, out), (2, ""))
                    self.assertRegex(err, r"\Apalette-apply: [^\n]*damaged\.png[^\n]*\n\Z")
                    self.assertEqual(directory_snapshot(directory), before)


class CommandLineTests(ScratchTestCase):
    def test_help_and_version_write_nothing(self):
        directory = self.scratch()
        status, out, err = run(["--help"], directory)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: palette-apply [--palette FILE] [--order bgra|rgba]"))
        status, out, err = run(["--version"], directory)
        self.assertEqual((status, out, err), (0, "palette-apply %s\n" % harness.VERSION, ""))
        self.assertEqual(sorted(os.listdir(directory)), ["official_palette_live.bin", "out"])

    def test_command_line_errors_speak_in_the_commands_voice(self):
        directory = self.scratch()
        for arguments, message in [
                (["--colour", "a.png"], "unknown option '--colour'"),
                (["--range"], "option --range needs a value"),
                (["a.png", "--range", "minmax", "b.png", "--out-dir"], "option --out-dir needs a value")]:
            with self.subTest(arguments=arguments):
                status, out, err = run(arguments, directory)
                self.assertEqual((status, out, err),
                                 (2, "", "palette-apply: %s (see --help)\n" % message))
        self.assertEqual(sorted(os.listdir(directory)), ["official_palette_live.bin", "out"])

    def test_double_dash_ends_options(self):
        directory = self.scratch()
        cv2.imwrite(os.path.join(directory, "-odd.png"), frame8())
        status, _, err = run(["--out-dir", "out", "--", "-odd.png"], directory)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(np.array_equal(decode_output(os.path.join(directory, "out", "-odd.png")),
                                       cv2.applyColorMap(frame8(), BGR_TABLE)))

    def test_a_frame_named_from_the_root_is_a_frame_not_an_option(self):
        # "/dir/a.png" is a path on Windows too (from the drive's root);
        # an option parser reading Windows-style options took it for one.
        directory = self.scratch()
        cv2.imwrite(os.path.join(directory, "png8.png"), frame8())
        status, _, err = run(["--out-dir", "out", os.path.join(directory, "png8.png")],
                             directory)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(np.array_equal(decode_output(os.path.join(directory, "out", "png8.png")),
                                       cv2.applyColorMap(frame8(), BGR_TABLE)))

    def test_names_the_platform_allows(self):
        # Not in any ANSI code page: the palette, a frame and the output folder.
        directory = self.scratch()
        name = "Jörg Привет 温度 😀"
        os.mkdir(os.path.join(directory, name))
        write_file(os.path.join(directory, name + ".pal"), PALETTE)
        cv2.imencode(".png", frame8())[1].tofile(os.path.join(directory, name + ".png"))
        status, out, err = run(["--palette", name + ".pal", "--out-dir", name, name + ".png"],
                               directory)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.replace("\\", "/"), "wrote %s/%s.png (direct 0:255)\n" % (name, name))
        self.assertEqual(os.listdir(os.path.join(directory, name)), [name + ".png"])
        with open(os.path.join(directory, name, name + ".png"), "rb") as file:
            picture = cv2.imdecode(np.frombuffer(file.read(), np.uint8), cv2.IMREAD_UNCHANGED)
        self.assertTrue(np.array_equal(picture, cv2.applyColorMap(frame8(), BGR_TABLE)))


class WildcardTests(ScratchTestCase):
    """Windows only: cmd passes a wildcard on as typed, and the program
    expands it, as Windows' own console programs do. On POSIX the shell
    does it."""

    def test_windows_expands_wildcards(self):
        directory = self.scratch()
        os.mkdir(os.path.join(directory, "frames"))
        for name in ("a.png", "b c.png"):
            cv2.imwrite(os.path.join(directory, "frames", name), frame8())
        status, out, err = run(["--out-dir", "out", "frames\\*.png"], directory)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(os.listdir(os.path.join(directory, "out"))), ["a.png", "b c.png"])


def run_raw(args, cwd, stdin_data=b""):
    """Runs the program with stdin_data as its input; returns (exit status,
    standard output as bytes, standard error as text)."""
    command = harness.LAUNCHER + [harness.EXE] + args
    with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out, \
            tempfile.TemporaryFile() as err:
        given.write(stdin_data)
        given.seek(0)
        completed = subprocess.run(command, cwd=cwd, stdin=given, stdout=out, stderr=err,
                                   timeout=300)
        out.seek(0)
        err.seek(0)
        return (completed.returncode, out.read(),
                err.read().decode("utf-8", "replace").replace("\r\n", "\n"))


def raw_bytes(frames):
    return b"".join(frame.astype("<u2").tobytes() for frame in frames)


# Each --to format from the entries of a frame, from the palette's own bytes
# (blue, green, red, reserved).
ENTRY_BYTES = np.frombuffer(PALETTE, np.uint8).reshape(256, 4)
FORMATS = {
    "rgb24": lambda entries: ENTRY_BYTES[entries][..., [2, 1, 0]],
    "bgr24": lambda entries: ENTRY_BYTES[entries][..., [0, 1, 2]],
    "bgra": lambda entries: np.concatenate(
        [ENTRY_BYTES[entries][..., :3], np.full(entries.shape + (1,), 255, np.uint8)], axis=-1),
    "index": lambda entries: entries,
}


def expected_stream(frames, to, rule=rule_minmax):
    return b"".join(FORMATS[to](rule(frame)[0]).tobytes() for frame in frames)


# Frames whose samples and colours hold every byte, line ends and Ctrl-Z
# (0x1a) included, which a text-mode stream would change on Windows.
STREAM_FRAMES = [frame16(40 + n, 24, 16) for n in range(5)]


class StreamTests(ScratchTestCase):
    """Raw frames from standard input or files to standard output, against
    numpy's computation, byte for byte."""

    def test_every_format_from_standard_input_and_from_files(self):
        directory = self.scratch()
        stream = raw_bytes(STREAM_FRAMES)
        write_file(os.path.join(directory, "clip.raw"), stream)
        names = []
        for n, frame in enumerate(STREAM_FRAMES):
            names.append("f%d.png" % n)
            cv2.imwrite(os.path.join(directory, names[-1]), frame)
        self.assertTrue(all(byte in stream for byte in b"\r\n\x1a"))
        size = ["--size", "24x16"]
        for to in FORMATS:
            for source, stdin_data in ((size + ["-"], stream), (size + ["clip.raw"], b""),
                                       (names, b"")):
                with self.subTest(to=to, source=source[-1]):
                    status, out, err = run_raw(["--to", to] + source, directory, stdin_data)
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(out, expected_stream(STREAM_FRAMES, to))
        self.assertEqual(sorted(os.listdir(os.path.join(directory, "out"))), [])

    def test_cut_short_last_frame_and_empty_input_are_refused_after_the_whole_frames(self):
        directory = self.scratch()
        whole = raw_bytes(STREAM_FRAMES[:2])
        for stdin_data, frames, message in ((whole + b"\1" * 101, 2, "frame 3: 101 of its 768"),
                                            (b"", 0, "no frame")):
            with self.subTest(frames=frames):
                status, out, err = run_raw(["--size", "24x16", "--to", "rgb24", "-"],
                                           directory, stdin_data)
                self.assertEqual(status, 2)
                self.assertRegex(err, r"\Apalette-apply: [^\n]*standard input[^\n]*\n\Z")
                self.assertIn(message, err)
                self.assertEqual(out, expected_stream(STREAM_FRAMES[:frames], "rgb24"))

    def test_a_reader_that_goes_away_ends_the_run_with_status_1(self):
        directory = self.scratch()
        frame_bytes = 320 * 256 * 3
        with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as err:
            given.write(raw_bytes([frame16(7, 320, 256)]) * 200)
            given.seek(0)
            process = subprocess.Popen(
                harness.LAUNCHER + [harness.EXE, "--size", "320x256", "--to", "rgb24", "-"],
                cwd=directory, stdin=given, stdout=subprocess.PIPE, stderr=err)
            first = process.stdout.read(frame_bytes)
            process.stdout.close()
            status = process.wait(timeout=300)
            err.seek(0)
            message = err.read().decode("utf-8", "replace").replace("\r\n", "\n")
        self.assertEqual(first, expected_stream([frame16(7, 320, 256)], "rgb24"))
        self.assertEqual(status, 1, message)
        self.assertRegex(message, r"\Apalette-apply: cannot write to standard output[^\n]*\n\Z")


def agc_sequence():
    """Eight frames of a noisy scene; a hot object enters at the fifth,
    which the AGC's damping should keep from flashing the picture."""
    frames = [model.scene(40, 28, seed) for seed in range(8)]
    for frame in frames[4:]:
        frame[18:24, 30:38] = 61000
    return frames


def calm_sequence(base):
    """Nearly uniform frames (a span of a few dozen counts) about base."""
    return [model.scene(40, 28, 50 + seed, base=base, noise=20) for seed in range(5)]


class AgcTests(ScratchTestCase):
    """--damping, --roi and --min-span, alone and together, against the
    numpy model, frame after frame of one sequence."""

    CASES = [
        (["--damping", "0.75"], "minmax", {"damping": 0.75}, agc_sequence),
        (["--range", "percentile=2", "--damping", "0.5"], "percentile",
         {"percent": 2, "damping": 0.5}, agc_sequence),
        (["--roi", "3,2,20,12"], "minmax", {"roi": (3, 2, 20, 12)}, agc_sequence),
        (["--min-span", "5000"], "minmax", {"min_span": 5000}, lambda: calm_sequence(30000)),
        (["--min-span", "1001"], "minmax", {"min_span": 1001}, lambda: calm_sequence(60)),
        (["--min-span", "65535"], "minmax", {"min_span": 65535}, lambda: calm_sequence(65480)),
        (["--range", "histeq", "--damping", "0.6"], "histeq", {"damping": 0.6}, agc_sequence),
        (["--range", "plateau=3", "--damping", "0.9", "--roi", "10,0,30,28"], "plateau",
         {"plateau": 3, "damping": 0.9, "roi": (10, 0, 30, 28)}, agc_sequence),
        (["--range", "fixed=100:40000", "--damping", "0.5", "--min-span", "60000"], "fixed",
         {"fixed": (100, 40000), "damping": 0.5, "min_span": 60000}, agc_sequence),
        (["--range", "percentile", "--damping", "0.8", "--roi", "2,3,30,20", "--min-span",
          "30000"], "percentile", {"damping": 0.8, "roi": (2, 3, 30, 20), "min_span": 30000},
         agc_sequence),
        # The AGC's parameter set.
        (["--tail-low", "2", "--tail-high", "5.5"], "minmax",
         {"tail_low": 2, "tail_high": 5.5}, agc_sequence),
        (["--max-gain", "0.05", "--damping", "0.5"], "minmax",
         {"max_gain": 0.05, "damping": 0.5}, agc_sequence),
        (["--max-gain", "2"], "minmax", {"max_gain": 2}, lambda: calm_sequence(30000)),
        (["--range", "plateau=3", "--plateau-mode", "occupied", "--linear-percent", "25",
          "--max-gain", "0.1"], "plateau",
         {"plateau": 3, "plateau_mode": 2, "linear_percent": 25, "max_gain": 0.1}, agc_sequence),
        (["--range", "plateau=2", "--plateau-mode", "even", "--tail-high", "3"], "plateau",
         {"plateau": 2, "plateau_mode": 1, "tail_high": 3}, agc_sequence),
        (["--range", "histeq", "--detail-threshold", "200", "--time-constant", "0.2", "--fps",
          "30"], "histeq",
         {"detail_threshold": 200, "time_constant": 0.2, "frame_interval": 1 / 30},
         agc_sequence),
        (["--time-constant", "0.5", "--fps", "9"], "minmax",
         {"time_constant": 0.5, "frame_interval": 1 / 9}, agc_sequence),
        (["--range", "plateau=4", "--max-gain", "0.2", "--dde-gain", "1.5", "--dde-radius", "3",
          "--dde-edge", "200", "--dde-headroom", "10"], "plateau",
         {"plateau": 4, "max_gain": 0.2, "detail": (1.5, 3, 200, 10)}, agc_sequence),
        (["--dde-gain", "2", "--damping", "0.5"], "minmax",
         {"damping": 0.5, "detail": (2.0, 2, 32, 0)}, agc_sequence),
    ]

    def test_each_option_alone_and_together_matches_the_model_from_standard_input(self):
        directory = self.scratch()
        for args, rule, settings, make in self.CASES:
            with self.subTest(args=" ".join(args)):
                frames = make()
                settings = dict(settings)
                detail = settings.pop("detail", None)
                agc = model.Agc(rule, **settings)

                def entries_of(frame):
                    mapping = agc.next(frame)[0]
                    if detail is None:
                        return mapping[frame]
                    return model.enhance_detail(frame, mapping, *detail)[0]
                expected = b"".join(entries_of(frame).tobytes() for frame in frames)
                status, out, err = run_raw(args + ["--size", "40x28", "--to", "index", "-"],
                                           directory, raw_bytes(frames))
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(len(out), len(expected))
                for n in range(len(frames)):
                    size = 40 * 28
                    self.assertEqual(out[n * size:(n + 1) * size],
                                     expected[n * size:(n + 1) * size], "frame %d" % (n + 1))

    def test_frame_files_form_one_sequence_with_the_range_reported(self):
        # PNG files in the order given (not the names' order), any number of jobs.
        directory = self.scratch()
        frames = agc_sequence()
        names = ["f%d.png" % (8 - n) for n in range(len(frames))]
        for name, frame in zip(names, frames):
            cv2.imwrite(os.path.join(directory, name), frame)
        agc = model.Agc("minmax", damping=0.8, min_span=9000)
        expected = [agc.next(frame) for frame in frames]
        outputs = names
        results = []
        for jobs in ("1", "2"):
            shutil.rmtree(os.path.join(directory, "out"))
            os.mkdir(os.path.join(directory, "out"))
            status, out, err = run(["--damping", "0.8", "--min-span", "9000", "--jobs", jobs,
                                    "--out-dir", "out"] + names, directory)
            self.assertEqual((status, err), (0, ""))
            results.append((out, directory_snapshot(os.path.join(directory, "out"))))
            self.assertEqual(out.replace("\\", "/").splitlines(),
                             ["wrote out/%s (minmax %d:%d)" % (name, low, high)
                              for name, (_, low, high) in zip(outputs, expected)])
            colours = np.frombuffer(PALETTE, np.uint8).reshape(256, 4)[:, :3]
            for name, frame, (entries, _, _) in zip(outputs, frames, expected):
                picture = decode_output(os.path.join(directory, "out", name))
                self.assertTrue(np.array_equal(picture, colours[entries[frame]]), name)
        self.assertEqual(results[0], results[1])


def thresholds_entries(thresholds, frame):
    """entry = the number of thresholds at or below the value."""
    return np.searchsorted(np.sort(np.asarray(thresholds)), frame.astype(np.int64),
                           side="right").astype(np.uint8)


def read_curves(path):
    with open(path, newline="") as file:
        lines = file.read().split("\n")
    header, rows = lines[0], [line for line in lines[1:] if line]
    return header, [[int(field) for field in row.split(",")] for row in rows]


class CurvesTests(ScratchTestCase):
    """--curves: every frame's tone curve, which gives back every pixel's
    entry; --lock-range: one curve over the run."""

    def test_curves_give_back_every_entry_of_files_and_streams_for_any_jobs(self):
        directory = self.scratch()
        frames = agc_sequence()
        names = ["f%d.png" % n for n in range(len(frames))]
        for name, frame in zip(names, frames):
            cv2.imwrite(os.path.join(directory, name), frame)
        for args in (["--range", "plateau=3", "--damping", "0.6"],
                     ["--range", "histeq", "--max-gain", "0.02", "--linear-percent", "10"],
                     ["--tail-low", "1", "--tail-high", "1"]):
            index = run_raw(args + ["--size", "40x28", "--to", "index", "--curves", "s.csv",
                                    "-"], directory, raw_bytes(frames))
            self.assertEqual((index[0], index[2]), (0, ""))
            header, stream_rows = read_curves(os.path.join(directory, "s.csv"))
            self.assertEqual(header, "frame," + ",".join("t%d" % k for k in range(1, 256)))
            self.assertEqual([row[0] for row in stream_rows], list(range(1, len(frames) + 1)))
            for number, (frame, row) in enumerate(zip(frames, stream_rows)):
                with self.subTest(args=" ".join(args), frame=number):
                    self.assertEqual(len(row), 256)
                    self.assertEqual(row[1:], sorted(row[1:]))
                    got = np.frombuffer(index[1], np.uint8)[number * 1120:(number + 1) * 1120]
                    np.testing.assert_array_equal(thresholds_entries(row[1:], frame).ravel(),
                                                  got)
            for jobs in ("1", "2"):
                shutil.rmtree(os.path.join(directory, "out"))
                os.mkdir(os.path.join(directory, "out"))
                status, out, err = run(args + ["--jobs", jobs, "--curves", "out/c.csv",
                                               "--out-dir", "out"] + names, directory)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out.replace("\\", "/").splitlines()[-1], "wrote out/c.csv")
                self.assertEqual(read_curves(os.path.join(directory, "out", "c.csv"))[1],
                                 stream_rows)

    def test_lock_range_colours_every_frame_with_the_runs_one_curve(self):
        directory = self.scratch()
        frames = agc_sequence()
        names = ["f%d.png" % n for n in range(len(frames))]
        for name, frame in zip(names, frames):
            cv2.imwrite(os.path.join(directory, name), frame)
        whole = np.concatenate([frame.ravel() for frame in frames])[np.newaxis, :]
        for args, rule, settings in (
                ([], "minmax", {}),
                (["--range", "percentile=4"], "percentile", {"percent": 4}),
                (["--range", "plateau=5", "--max-gain", "0.1"], "plateau",
                 {"plateau": 5, "max_gain": 0.1}),
                (["--range", "histeq", "--tail-low", "3"], "histeq", {"tail_low": 3})):
            with self.subTest(args=" ".join(args)):
                entries, low, high = model.Agc(rule, **settings).next(whole)
                status, out, err = run_raw(args + ["--lock-range", "--to", "index"] + names,
                                           directory)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, b"".join(entries[frame].tobytes() for frame in frames))


class JobsTests(ScratchTestCase):
    def test_any_number_of_jobs_gives_the_same_outputs(self):
        directory = self.scratch()
        frames = [frame16(60 + n, 33, 21) for n in range(23)]
        write_file(os.path.join(directory, "clip.raw"), raw_bytes(frames))
        results = {}
        for jobs in ("1", "2", "5"):
            out_dir = os.path.join(directory, "out" + jobs)
            os.mkdir(out_dir)
            status, out, err = run(["--jobs", jobs, "--size", "33x21", "--out-dir", "out" + jobs,
                                    "clip.raw"], directory)
            self.assertEqual((status, err), (0, ""))
            stream = run_raw(["--jobs", jobs, "--size", "33x21", "--to", "bgra", "-"],
                             directory, raw_bytes(frames))
            results[jobs] = (out.replace("out" + jobs, "out"), directory_snapshot(out_dir),
                             stream)
        self.assertEqual(len(results["1"][1]), 23)
        self.assertEqual(results["1"][2], (0, expected_stream(frames, "bgra"), ""))
        # Every picture against numpy's, whatever the number of jobs; then
        # the files themselves, byte for byte.
        for jobs in ("1", "2", "5"):
            for n, frame in enumerate(frames):
                picture = decode_output(os.path.join(directory, "out" + jobs,
                                                      "clip-%02d.png" % (n + 1)))
                expected = np.frombuffer(expected_stream([frame], "bgr24"), np.uint8)
                self.assertTrue(np.array_equal(picture, expected.reshape(21, 33, 3)),
                                "--jobs %s, frame %d" % (jobs, n + 1))
        for jobs in ("2", "5"):
            self.assertEqual(results[jobs], results["1"], "--jobs %s" % jobs)
        lines = results["1"][0].replace("\\", "/").splitlines()
        self.assertEqual(lines, ["wrote out/clip-%02d.png (minmax %d:%d)"
                                 % (n + 1, frame.min(), frame.max())
                                 for n, frame in enumerate(frames)])


class FfmpegTests(ScratchTestCase):
    """Between two ffmpeg processes, as a live pipeline would run it: a
    lossless recording in, a lossless recording out, frame for frame."""

    def test_ffmpeg_on_both_sides_with_a_lossless_round_trip(self):
        ffmpeg = shutil.which("ffmpeg")
        # scripts/install-deps --tests installs it: missing, the check fails
        # rather than passing unseen.
        self.assertTrue(ffmpeg, "ffmpeg is not installed (scripts/install-deps --tests)")
        directory = self.scratch()
        frames = [frame16(80 + n, 48, 32) for n in range(6)]
        write_file(os.path.join(directory, "gray.raw"), raw_bytes(frames))
        quiet = [ffmpeg, "-v", "error", "-nostdin", "-y"]
        subprocess.run(quiet + ["-f", "rawvideo", "-pix_fmt", "gray16le", "-s", "48x32",
                                "-i", "gray.raw", "-c:v", "ffv1", "rec.mkv"],
                       cwd=directory, check=True)
        tool = " ".join(shlex.quote(word) for word in harness.LAUNCHER + [harness.EXE])
        pipeline = (
            "{ffmpeg} -v error -nostdin -i rec.mkv -f rawvideo -pix_fmt gray16le - "
            "| {tool} --size 48x32 --to rgb24 - "
            "| {ffmpeg} -v error -y -f rawvideo -pix_fmt rgb24 -s 48x32 -r 30 -i - "
            "-c:v ffv1 out.mkv").format(ffmpeg=ffmpeg, tool=tool)
        completed = subprocess.run(["bash", "-o", "pipefail", "-c", pipeline], cwd=directory,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        decoded = subprocess.run(quiet + ["-i", "out.mkv", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                          "-"], cwd=directory, check=True,
                                 capture_output=True).stdout
        size = 48 * 32 * 3
        self.assertEqual(len(decoded), size * len(frames))
        for n, frame in enumerate(frames):
            self.assertEqual(decoded[n * size:(n + 1) * size],
                             expected_stream([frame], "rgb24"), "frame %d" % (n + 1))


class InterruptTests(ScratchTestCase):
    def test_interrupt_while_outputs_are_staged_writes_nothing(self):
        # Ctrl-C (SIGINT natively; wine makes it a Ctrl-C) once the first
        # outputs are staged under temporary names: the run stops at its next
        # frame, removes them, and exits as interrupted, writing nothing.
        directory = self.scratch()
        frame = frame16(5, 640, 512).astype("<u2").tobytes()
        write_file(os.path.join(directory, "official_palette_live.bin"), PALETTE)
        write_file(os.path.join(directory, "clip.raw"), frame * 100)
        out_dir = os.path.join(directory, "out")
        wine = bool(harness.LAUNCHER) and "wine" in os.path.basename(harness.LAUNCHER[0])
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen(
                harness.LAUNCHER + [harness.EXE, "--size", "640x512", "--out-dir", "out",
                                    "clip.raw"], cwd=directory, stdin=subprocess.DEVNULL,
                stdout=out, stderr=err)
            deadline = time.monotonic() + 60
            while not os.listdir(out_dir) and process.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(0.001)
            staged = os.listdir(out_dir)
            process.send_signal(signal.SIGINT)
            status = process.wait(timeout=120)
            out.seek(0)
            err.seek(0)
            printed = (out.read(), err.read())
        self.assertTrue(staged and all(name.endswith(".png.tmp") for name in staged), staged)
        # STATUS_CONTROL_C_EXIT (0xC000013A) reaches a Linux parent of wine
        # as its low byte.
        self.assertEqual(status, 0x3A if wine else 130)
        self.assertEqual(printed, (b"", b""))
        self.assertEqual(os.listdir(out_dir), [])


class MemoryTests(ScratchTestCase):
    """Peak memory for 20 and for 200 frames of one raw file: flat."""

    def peak_kib(self, directory, frames):
        frame = frame16(99, 320, 256).astype("<u2").tobytes()
        name = "clip%d.raw" % frames
        write_file(os.path.join(directory, name), frame * frames)
        report = os.path.join(directory, "peak")
        status, _, err = run(["--size", "320x256", "--out-dir", "out", name], directory,
                             launcher=[GNU_TIME, "-f", "%M", "-o", report])
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len(os.listdir(os.path.join(directory, "out"))), frames)
        shutil.rmtree(os.path.join(directory, "out"))
        os.mkdir(os.path.join(directory, "out"))
        os.remove(os.path.join(directory, name))
        with open(report) as text:
            return int(text.read().split()[-1])

    def test_peak_memory_does_not_grow_with_frames(self):
        if not os.access(GNU_TIME, os.X_OK):
            self.skipTest("GNU time is not installed")
        directory = self.scratch()
        few, many = self.peak_kib(directory, 20), self.peak_kib(directory, 200)
        # One frame's buffers are about 1.5 MiB; 180 more frames kept would
        # add hundreds. Allow for allocator noise only.
        self.assertLess(many - few, 1024, "peak %d KiB for 20 frames, %d KiB for 200"
                        % (few, many))


if __name__ == "__main__":
    harness.main()
