#!/usr/bin/env python3
"""Checks the thermpal Python module, as installed, against numpy's own
computation of every range rule, pixel format and stride, the AGC across a
sequence, and its refusals.

    python_module_checks.py --version V [--installed-in DIR] [TestClass ...]

Run by packaging_tests.py with the interpreter of a virtual environment that
the wheel was installed into (--installed-in: that environment, which the
module must come from).
"""
import argparse
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402

import thermpal  # noqa: E402

VERSION = ""
INSTALLED_IN = ""

PALETTE = reference.PALETTE_BYTES
RGB = reference.colours(PALETTE)


def frame16(seed, height=30, width=40):
    rng = np.random.default_rng(seed)
    frame = rng.integers(1000, 5001, (height, width)).astype(np.uint16)
    frame[0, :3] = (0, 7, 65535)
    return frame


def frame8(seed, height=30, width=40):
    return np.random.default_rng(seed).integers(0, 256, (height, width)).astype(np.uint8)


# Rule texts for both bit depths ("auto" resolves per depth).
RULES = ["auto", "minmax", "percentile", "percentile=12.5", "fixed=1500:4000", "fixed=20:200",
         "histeq", "plateau=3", "direct"]


class ModuleTests(unittest.TestCase):
    def test_loaded_from_the_installed_package(self):
        self.assertEqual(thermpal.library_version(), VERSION)
        if INSTALLED_IN:
            location = os.path.realpath(thermpal.__file__)
            self.assertTrue(location.startswith(os.path.realpath(INSTALLED_IN) + os.sep),
                            location)
            self.assertNotIn("THERMPAL_LIBRARY", os.environ)
            names = os.listdir(os.path.dirname(location))
            self.assertTrue("libthermpal.so.1" in names or "thermpal.dll" in names, names)

    def test_palette_from_bytes_and_file_in_either_order(self):
        rgba = bytes(b for k in range(256) for b in (RGB[k][0], RGB[k][1], RGB[k][2], 7))
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "pälette.bin")
            with open(path, "wb") as file:
                file.write(PALETTE)
            loaded = [thermpal.Palette.from_bytes(PALETTE),
                      thermpal.Palette.from_bytes(np.frombuffer(PALETTE, np.uint8)),
                      thermpal.Palette.from_file(path),
                      thermpal.Palette.from_bytes(rgba, order="rgba"),
                      thermpal.Palette.from_bytes(list(PALETTE))]
        for palette in loaded:
            np.testing.assert_array_equal(palette.colours, RGB)
        self.assertEqual(loaded[0].bytes(), PALETTE)
        self.assertEqual(loaded[3].bytes(), rgba)

    def test_every_rule_depth_and_format_against_numpy(self):
        palette = thermpal.Palette.from_bytes(PALETTE)
        for frame in (frame16(1), frame8(2)):
            for text in RULES:
                if frame.dtype == np.uint16 and text == "direct":
                    continue
                mapping, low, high, name = reference.rule(frame, text)
                for format in thermpal.FORMATS:
                    with self.subTest(dtype=str(frame.dtype), rule=text, format=format):
                        image, used = thermpal.colour(frame, palette, range=text, format=format,
                                                      with_range=True)
                        self.assertEqual(image.dtype, np.uint8)
                        np.testing.assert_array_equal(
                            image, reference.coloured(frame, mapping, RGB, format))
                        self.assertEqual(used, (name, low, high))

    def test_any_strides_and_byte_order(self):
        palette = thermpal.Palette.from_bytes(PALETTE)
        big = frame16(4, 60, 80)
        views = {
            "rows apart": big[5:35, 7:50],
            "every other pixel": big[::2, ::3],
            "transposed": big.T,
            "upside down": big[::-1],
            "big-endian": big.astype(">u2"),
            "8-bit, rows apart": frame8(5, 60, 80)[10:40, 1:70],
        }
        for name, view in views.items():
            with self.subTest(view=name):
                plain = np.array(view, dtype=view.dtype.newbyteorder("="))
                mapping = reference.rule(plain, "minmax")[0]
                image = thermpal.colour(view, palette, range="minmax", format="bgr")
                np.testing.assert_array_equal(image,
                                              reference.coloured(plain, mapping, RGB, "bgr"))

    def test_out_array_with_rows_apart_keeps_the_gap(self):
        palette = thermpal.Palette.from_bytes(PALETTE)
        frame = frame16(6)
        canvas = np.full((30, 50, 4), 77, np.uint8)
        view = canvas[:, 5:45]  # rows 200 bytes apart, 160 written
        returned = thermpal.colour(frame, palette, format="bgra", out=view)
        self.assertIs(returned, view)
        mapping = reference.rule(frame, "minmax")[0]
        np.testing.assert_array_equal(view, reference.coloured(frame, mapping, RGB, "bgra"))
        self.assertTrue((canvas[:, :5] == 77).all() and (canvas[:, 45:] == 77).all())

    def test_sequence_agc_against_the_model(self):
        palette = thermpal.Palette.from_bytes(PALETTE)
        frames = reference.clip(7, 6, 64, 48)
        flat = [np.full((48, 64), 30000, np.uint16) + n % 4 for n in range(6)]
        cases = [  # (frames, rule, options)
            (frames, "minmax", dict(damping=0.75)),
            (frames, "minmax", dict(roi=(4, 6, 20, 30))),
            (flat, "minmax", dict(min_span=500)),
            (frames, "minmax", dict(damping=0.5, roi=(30, 0, 34, 48), min_span=9000)),
            ([np.full((8, 8), 65530, np.uint16)], "minmax", dict(min_span=100)),
            ([np.full((8, 8), 3, np.uint16)], "minmax", dict(min_span=100)),
            (frames, "percentile=2", dict(damping=0.3, min_span=2000)),
            (frames, "plateau=5", dict(damping=0.6, roi=(0, 10, 64, 20))),
        ]
        for number, (clip, text, options) in enumerate(cases):
            with self.subTest(case=number, rule=text, options=options):
                name, _, parameter = text.partition("=")
                keywords = {}
                if name == "percentile":
                    keywords = {"percent": float(parameter)}
                elif name == "plateau":
                    keywords = {"plateau": int(parameter)}
                expected = reference.sequence(clip, name, **keywords, **options)
                video = thermpal.Sequence(palette, range=text, **options)
                for run in range(2):  # reset starts the sequence again
                    for frame, (mapping, low, high) in zip(clip, expected):
                        image = video.colour(frame, format="index")
                        np.testing.assert_array_equal(image, mapping[frame])
                        self.assertEqual(video.last_range, (name, low, high))
                    video.reset()
                    self.assertIsNone(video.last_range)

    def test_export_and_compare(self):
        palette = thermpal.Palette.from_bytes(PALETTE)
        for name in ("opencv-bgr", "bgr"):
            self.assertEqual(palette.export(name), RGB[:, ::-1].tobytes())
        for name in ("imagej-lut", "lut"):
            self.assertEqual(palette.export(name), RGB.T.tobytes())
        reversed_bytes = b"".join(PALETTE[4 * k:4 * k + 4] for k in reversed(range(256)))
        same = thermpal.compare(palette, thermpal.Palette.from_bytes(PALETTE))
        self.assertEqual((same.differing_entries, same.largest_entry), (0, -1))
        turned = thermpal.compare(palette, thermpal.Palette.from_bytes(reversed_bytes))
        self.assertEqual(turned.reversed, 1)
        self.assertEqual(turned.delta_e.shape, (256,))
        self.assertGreater(turned.largest_delta_e, 1)

    def test_reprs_say_what_they_hold(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "cam.bin")
            with open(path, "wb") as file:
                file.write(PALETTE)
            palette = thermpal.Palette.from_file(path, order="bgra")
        ends = "#%02x%02x%02x ... #%02x%02x%02x" % (*RGB[0], *RGB[255])
        self.assertEqual(repr(palette),
                         f"<thermpal.Palette from {path!r}, order 'bgra': {ends}>")
        video = thermpal.Sequence(palette, range="minmax", damping=0.5, min_span=10)
        low, high = int(frame16(9).min()), int(frame16(9).max())
        video.colour(frame16(9))
        self.assertEqual(repr(video), "<thermpal.Sequence range='minmax' damping=0.5 roi=None "
                                      "min_span=10: 1 frames, last_range=Range(rule='minmax', "
                                      f"low={low}, high={high})>")
        text = repr(thermpal.compare(palette, palette))
        self.assertNotIn("\n", text)
        self.assertTrue(text.startswith("Comparison(delta_e=<256 values, largest 0>, "
                                        "differing_entries=0,"), text)

    def test_refusals_raise_error_with_the_library_message(self):
        palette = thermpal.Palette.from_bytes(PALETTE)
        frame = frame16(8)
        # name: (call, status and a part of the library's sentence, or None
        # for the module's own checks)
        calls = {
            "palette of 1,023 bytes": (lambda: thermpal.Palette.from_bytes(PALETTE[:-1]),
                                       (7, "size is 1023 bytes")),
            "missing palette file": (lambda: thermpal.Palette.from_file("/nonexistent/p.bin"),
                                     (6, "'/nonexistent/p.bin': ")),
            "unknown rule": (lambda: thermpal.colour(frame, palette, range="median"),
                             (8, "'median' is not a range rule")),
            "fixed low above high": (lambda: thermpal.colour(frame, palette, range="fixed=9:3"),
                                     (8, "fixed=9:3: give fixed=LO:HI")),
            "plateau 0": (lambda: thermpal.colour(frame, palette, range="plateau=0"),
                          (8, "plateau=0: give plateau=N")),
            "damping 1": (lambda: thermpal.Sequence(palette, range="minmax", damping=1.0),
                          (2, "damping is 1; give 0 <= damping < 1")),
            "damping below 0": (lambda: thermpal.Sequence(palette, damping=-0.1),
                                (2, "damping is -0.1; give")),
            "roi outside the frame": (lambda: thermpal.colour(frame, palette,
                                                              roi=(30, 0, 20, 10)),
                                      (2, "does not lie wholly inside")),
            "min_span above 65535": (lambda: thermpal.colour(frame, palette, min_span=65536),
                                     (2, "min_span is 65536; give")),
            "percentile 200": (lambda: thermpal.colour(frame, palette, range="percentile=200"),
                               (8, "percentile=200: give a percentage from 0 to below 100")),
            # The module's own checks of an argument's kind and place.
            "frame and palette swapped": (lambda: thermpal.colour(palette, frame),
                                          (2, "the palette came first and the frame second")),
            "palette file name for the palette": (
                lambda: thermpal.colour(frame, "palette.bin"),
                (2, "palette is the file name 'palette.bin', not a Palette")),
            "frame for the Sequence's palette": (lambda: thermpal.Sequence(frame),
                                                 (2, "Sequence(palette, ...)")),
            "palette file name for compare": (lambda: thermpal.compare(palette, "b.bin"),
                                              (2, "b is the file name 'b.bin'")),
            "palette bytes as text": (lambda: thermpal.Palette.from_bytes("x" * 1024),
                                      (2, "data is text")),
            "palette bytes beyond 255": (lambda: thermpal.Palette.from_bytes([0] * 1023 + [256]),
                                         (2, "data holds 256")),
            "damping as text": (lambda: thermpal.Sequence(palette, damping="0.5"),
                                (2, "damping is '0.5'; give a number")),
            "roi of three numbers": (lambda: thermpal.colour(frame, palette, roi=(1, 2, 3)),
                                     (2, "roi is (1, 2, 3); give four whole numbers")),
            "min_span not whole": (lambda: thermpal.colour(frame, palette, min_span=2.5),
                                   (2, "min_span is 2.5; give a whole number")),
            "unknown export format": (lambda: palette.export("tiff"),
                                      (2, "format is 'tiff', not an export format")),
            "float frame": (lambda: thermpal.colour(frame.astype(np.float32), palette), None),
            "3-D frame": (lambda: thermpal.colour(frame[None], palette), None),
            "empty frame": (lambda: thermpal.colour(frame[:0], palette), None),
            "unknown format": (lambda: thermpal.colour(frame, palette, format="yuv"), None),
            "out of the wrong shape": (lambda: thermpal.colour(
                frame, palette, out=np.empty((30, 40, 3), np.uint8), format="bgra"), None),
            "unknown order": (lambda: thermpal.Palette.from_bytes(PALETTE, order="argb"), None),
        }
        for name, (call, expected) in calls.items():
            with self.subTest(call=name):
                with self.assertRaises(thermpal.Error) as caught:
                    call()
                message = str(caught.exception)
                self.assertTrue(message)
                self.assertNotIn("\n", message)
                if expected is not None:
                    status, part = expected
                    self.assertEqual(caught.exception.status, status)
                    self.assertIn(part, message)
                # Only a file the library could not read is an OSError too.
                self.assertEqual(isinstance(caught.exception, OSError),
                                 expected is not None and status == 6)
                self.assertEqual(isinstance(caught.exception, thermpal.FileError),
                                 expected is not None and status == 6)


def main():
    global VERSION, INSTALLED_IN
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--installed-in", default="")
    options, rest = parser.parse_known_args()
    VERSION, INSTALLED_IN = options.version, options.installed_in
    unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
