#!/usr/bin/env python3
"""Tests of the thermpal shared library through ctypes: its colours against
the numpy model of the range rules and the AGC (tests/numpy_reference.py)
and against palette-apply's pictures, its palettes, exports and comparison
against numpy, palette-export's files and scikit-image.

    library_tests.py --library LIBTHERMPAL --apply EXE --export EXE [TestClass ...]
"""
import argparse
import ctypes
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import numpy_reference as ref  # noqa: E402
from toolkit_harness import exit_status  # noqa: E402

OPTIONS = None
LIB = None

OK, ERR_NULL, ERR_ARGUMENT, ERR_BUFFER_SIZE = 0, 1, 2, 3
ERR_FILE, ERR_PALETTE_SIZE, ERR_PARSE = 6, 7, 8
RANGES = {"auto": 0, "direct": 1, "minmax": 2, "percentile": 3, "fixed": 4, "histeq": 5,
          "plateau": 6}
FORMATS = {"rgb24": (1, 3), "bgr24": (2, 3), "bgra32": (3, 4), "rgba32": (4, 4),
           "index8": (5, 1)}
GUARD = 0xA5


class Options(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("range", ctypes.c_int),
                ("percent", ctypes.c_double), ("fixed_low", ctypes.c_uint32),
                ("fixed_high", ctypes.c_uint32), ("plateau", ctypes.c_uint32),
                ("damping", ctypes.c_double), ("roi_x", ctypes.c_uint32),
                ("roi_y", ctypes.c_uint32), ("roi_width", ctypes.c_uint32),
                ("roi_height", ctypes.c_uint32), ("min_span", ctypes.c_uint32)]


class OptionsV11(ctypes.Structure):
    """thermpal_options as 1.1 grew it: 1.0's fields, then the AGC's
    parameter set."""
    _fields_ = Options._fields_ + [
        ("tail_low", ctypes.c_double), ("tail_high", ctypes.c_double),
        ("max_gain", ctypes.c_double), ("linear_percent", ctypes.c_double),
        ("plateau_mode", ctypes.c_int), ("detail_threshold", ctypes.c_uint32),
        ("time_constant", ctypes.c_double), ("frame_interval", ctypes.c_double),
        ("dde_gain", ctypes.c_double), ("dde_radius", ctypes.c_uint32),
        ("dde_headroom", ctypes.c_uint32), ("dde_edge", ctypes.c_uint32)]


class Gray(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("width", ctypes.c_uint32),
                ("height", ctypes.c_uint32), ("stride", ctypes.c_size_t),
                ("bit_depth", ctypes.c_int)]


class Image(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("size", ctypes.c_size_t),
                ("stride", ctypes.c_size_t), ("format", ctypes.c_int)]


class RangeUsed(ctypes.Structure):
    _fields_ = [("range", ctypes.c_int), ("low", ctypes.c_uint32), ("high", ctypes.c_uint32)]


class Comparison(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("delta_e", ctypes.c_double * 256),
                ("differing_entries", ctypes.c_int),
                ("visibly_differing_entries", ctypes.c_int), ("largest_entry", ctypes.c_int),
                ("largest_delta_e", ctypes.c_double), ("mean_delta_e", ctypes.c_double),
                ("fourth_byte_differences", ctypes.c_int), ("reversed", ctypes.c_int),
                ("swapped", ctypes.c_int), ("rotation", ctypes.c_int),
                ("reversed_swapped", ctypes.c_int), ("swapped_rotation", ctypes.c_int)]


def load(path):
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    lib.thermpal_version_string.restype = ctypes.c_char_p
    lib.thermpal_strerror.restype = ctypes.c_char_p
    lib.thermpal_last_error.restype = ctypes.c_char_p
    lib.thermpal_palette_from_bytes.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int,
                                                ctypes.POINTER(handle)]
    lib.thermpal_palette_from_file.argtypes = [ctypes.c_char_p, ctypes.c_int,
                                               ctypes.POINTER(handle)]
    lib.thermpal_palette_free.argtypes = [handle]
    lib.thermpal_palette_free.restype = None
    lib.thermpal_palette_colours.argtypes = [handle, ctypes.c_char_p]
    lib.thermpal_palette_bytes.argtypes = [handle, ctypes.c_char_p]
    lib.thermpal_parse_range.argtypes = [ctypes.c_char_p, ctypes.POINTER(Options)]
    lib.thermpal_colour.argtypes = [handle, ctypes.POINTER(Options), ctypes.POINTER(Gray),
                                    ctypes.POINTER(Image), ctypes.POINTER(RangeUsed)]
    lib.thermpal_colourer_new.argtypes = [handle, ctypes.POINTER(Options),
                                          ctypes.POINTER(handle)]
    lib.thermpal_colourer_free.argtypes = [handle]
    lib.thermpal_colourer_free.restype = None
    lib.thermpal_colourer_reset.argtypes = [handle]
    lib.thermpal_colourer_next.argtypes = [handle, ctypes.POINTER(Gray), ctypes.POINTER(Image),
                                           ctypes.POINTER(RangeUsed)]
    thresholds = ctypes.POINTER(ctypes.c_uint32)
    lib.thermpal_colour_curve.argtypes = [handle, ctypes.POINTER(Options), ctypes.POINTER(Gray),
                                          ctypes.POINTER(Image), ctypes.POINTER(RangeUsed),
                                          thresholds]
    lib.thermpal_colourer_curve.argtypes = [handle, thresholds]
    lib.thermpal_export.argtypes = [handle, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p,
                                    ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    lib.thermpal_compare.argtypes = [handle, handle, ctypes.POINTER(Comparison)]
    return lib


def random_palette_bytes(seed):
    return np.random.default_rng(seed).integers(0, 256, 1024, dtype=np.uint8).tobytes()


def make_palette(raw, order=0):
    palette = ctypes.c_void_p()
    status = LIB.thermpal_palette_from_bytes(raw, len(raw), order, ctypes.byref(palette))
    assert status == OK, status
    return palette


def make_options(rule="auto", percent=0.0, fixed=(0, 0), plateau=0, damping=0.0, roi=None,
                 min_span=0):
    options = Options(struct_size=ctypes.sizeof(Options), range=RANGES[rule], percent=percent,
                      fixed_low=fixed[0], fixed_high=fixed[1], plateau=plateau,
                      damping=damping, min_span=min_span)
    if roi is not None:
        options.roi_x, options.roi_y, options.roi_width, options.roi_height = roi
    return options


def gray_buffer(frame, padding):
    """The frame in a buffer whose rows are padding bytes longer than its
    samples (an odd padding leaves 16-bit rows unaligned)."""
    height, width = frame.shape
    row = width * frame.itemsize
    stride = row + padding
    buffer = np.full(stride * height, 0x5A, np.uint8)
    for y in range(height):
        buffer[y * stride:y * stride + row] = np.frombuffer(frame[y].tobytes(), np.uint8)
    gray = Gray(buffer.ctypes.data, width, height, stride, 8 * frame.itemsize)
    return gray, buffer


class OutputBuffer:
    """A caller's output: rows stride bytes apart, guard bytes in the
    padding between rows and after the last row."""

    def __init__(self, width, height, pixel_format, padding, tail=16):
        self.code, self.pixel_bytes = FORMATS[pixel_format]
        self.width, self.height = width, height
        self.row = width * self.pixel_bytes
        self.stride = self.row + padding
        self.size = self.stride * (height - 1) + self.row
        self.memory = np.full(self.size + tail, GUARD, np.uint8)
        self.image = Image(self.memory.ctypes.data, self.size, self.stride, self.code)

    def pixels(self):
        rows = [self.memory[y * self.stride:y * self.stride + self.row] for y in range(self.height)]
        return np.stack(rows).reshape(self.height, self.width, self.pixel_bytes)

    def untouched_outside(self):
        """True when every byte outside the rows' pixels is still a guard."""
        mask = np.ones(self.memory.size, bool)
        for y in range(self.height):
            mask[y * self.stride:y * self.stride + self.row] = False
        return bool(np.all(self.memory[mask] == GUARD))


def colour_once(palette, options, frame, pixel_format, in_padding=0, out_padding=0):
    gray, keep = gray_buffer(frame, in_padding)
    output = OutputBuffer(frame.shape[1], frame.shape[0], pixel_format, out_padding)
    used = RangeUsed()
    status = LIB.thermpal_colour(palette, ctypes.byref(options), ctypes.byref(gray),
                                 ctypes.byref(output.image), ctypes.byref(used))
    del keep
    return status, output, used


def noisy_frame(seed, width, height, bit_depth):
    frame = ref.scene(width, height, seed)
    if bit_depth == 8:
        return (frame >> 7).astype(np.uint8)
    return frame


# Frames that catch the rules' corners: noise on a smooth scene, a flat
# frame, the extremes of the value range, a single pixel, a frame mostly
# one value (plateau's case).
def frames_for(bit_depth):
    largest = 255 if bit_depth == 8 else 65535
    dtype = np.uint8 if bit_depth == 8 else np.uint16
    rng = np.random.default_rng(bit_depth)
    extremes = rng.integers(0, largest + 1, (9, 13)).astype(dtype)
    extremes[0, 0], extremes[-1, -1] = 0, largest
    background = np.full((20, 24), largest // 3, dtype)
    background[5:9, 6:15] = rng.integers(largest // 2, largest, (4, 9))
    return {
        "noisy": noisy_frame(7, 37, 23, bit_depth),
        "flat": np.full((6, 5), largest // 2, dtype),
        "extremes": extremes,
        "single": np.array([[largest // 4]], dtype),
        "background": background,
    }


def rule_cases(bit_depth):
    fixed = (40, 200) if bit_depth == 8 else (17000, 26000)
    return [
        ("auto", {}),
        ("direct", {}),
        ("minmax", {}),
        ("percentile", {"percent": 0.35}),
        ("percentile", {"percent": 0.0}),
        ("percentile", {"percent": 12.5}),
        ("fixed", {"fixed": fixed}),
        ("histeq", {}),
        ("plateau", {"plateau": 1}),
        ("plateau", {"plateau": 30}),
    ]


def reference_rule(frame, rule, parameters, bit_depth):
    resolved = ref.resolve(rule, bit_depth)
    return ref.rule_mapping(frame, resolved, percent=parameters.get("percent", 0.35),
                            fixed=parameters.get("fixed", (0, 65535)),
                            plateau=parameters.get("plateau"))


class LibraryTestCase(unittest.TestCase):
    def setUp(self):
        self.raw = random_palette_bytes(1)
        self.palette = make_palette(self.raw)
        self.rgb = ref.palette_rgb(self.raw, "bgra")

    def tearDown(self):
        LIB.thermpal_palette_free(self.palette)


class RangeRuleTests(LibraryTestCase):
    def test_every_rule_depth_format_and_stride_against_numpy(self):
        for bit_depth in (8, 16):
            for frame_name, frame in frames_for(bit_depth).items():
                for rule, parameters in rule_cases(bit_depth):
                    entries, low, high = reference_rule(frame, rule, parameters, bit_depth)
                    options = make_options(rule, **parameters)
                    for pixel_format in ref.PIXEL_FORMATS:
                        expected = ref.pixels(frame, entries, self.rgb, pixel_format)
                        for in_padding, out_padding in ((0, 0), (3, 5)):
                            with self.subTest(bit_depth=bit_depth, frame=frame_name, rule=rule,
                                              parameters=parameters, format=pixel_format,
                                              padding=(in_padding, out_padding)):
                                status, output, used = colour_once(
                                    self.palette, options, frame, pixel_format, in_padding,
                                    out_padding)
                                self.assertEqual(status, OK)
                                np.testing.assert_array_equal(output.pixels(), expected)
                                self.assertTrue(output.untouched_outside())
                                self.assertEqual(
                                    (used.range, used.low, used.high),
                                    (RANGES[ref.resolve(rule, bit_depth)], low, high))

    def test_region_and_min_span_of_a_single_frame(self):
        frame = noisy_frame(3, 40, 30, 16)
        frame[2:6, 30:38] = 60000  # a hot spot outside the region
        uniform = np.full((8, 8), 30000, np.uint16) + np.arange(8, dtype=np.uint16)
        cases = [
            (frame, "minmax", {"roi": (1, 10, 25, 15)}),
            (frame, "percentile", {"percent": 2.0, "roi": (0, 0, 40, 1)}),
            (frame, "plateau", {"plateau": 3, "roi": (5, 5, 20, 20)}),
            (frame, "histeq", {"roi": (39, 29, 1, 1)}),
            (uniform, "minmax", {"min_span": 400}),
            (uniform, "percentile", {"percent": 1.0, "min_span": 401}),
            (np.full((4, 4), 5, np.uint16), "minmax", {"min_span": 1000}),
            (np.full((4, 4), 65530, np.uint16), "minmax", {"min_span": 65535}),
        ]
        for frame, rule, parameters in cases:
            with self.subTest(rule=rule, parameters=parameters):
                model = ref.Agc(rule, percent=parameters.get("percent", 0.35),
                                plateau=parameters.get("plateau"), roi=parameters.get("roi"),
                                min_span=parameters.get("min_span", 0))
                entries, low, high = model.next(frame)
                status, output, used = colour_once(self.palette, make_options(rule, **parameters),
                                                   frame, "rgb24", 1, 2)
                self.assertEqual(status, OK)
                np.testing.assert_array_equal(output.pixels(),
                                              ref.pixels(frame, entries, self.rgb, "rgb24"))
                self.assertEqual((used.low, used.high), (low, high))


def moving_sequence(count, width=48, height=32, seed=11):
    """A scene with noise, a hot object walking in from the right and the
    whole scene warming: ranges that change from frame to frame."""
    frames = []
    for index in range(count):
        frame = ref.scene(width, height, seed + index, base=20000 + 150 * index).astype(np.int64)
        left = width - 8 * index
        if left < width:
            frame[10:18, max(left, 0):left + 6] += 9000
        frames.append(np.clip(frame, 0, 65535).astype(np.uint16))
    return frames


class AgcTests(LibraryTestCase):
    def run_colourer(self, options, frames, pixel_format="bgr24"):
        colourer = ctypes.c_void_p()
        self.assertEqual(LIB.thermpal_colourer_new(self.palette, ctypes.byref(options),
                                                   ctypes.byref(colourer)), OK)
        results = []
        for frame in frames:
            gray, keep = gray_buffer(frame, 1)
            output = OutputBuffer(frame.shape[1], frame.shape[0], pixel_format, 3)
            used = RangeUsed()
            self.assertEqual(LIB.thermpal_colourer_next(colourer, ctypes.byref(gray),
                                                        ctypes.byref(output.image),
                                                        ctypes.byref(used)), OK)
            self.assertTrue(output.untouched_outside())
            results.append((output.pixels(), used.low, used.high))
            del keep
        LIB.thermpal_colourer_free(colourer)
        return results

    def check_sequence(self, frames, rule, pixel_format="bgr24", **parameters):
        model = ref.Agc(rule, percent=parameters.get("percent", 0.35),
                        fixed=parameters.get("fixed", (0, 65535)), plateau=parameters.get("plateau"),
                        damping=parameters.get("damping", 0),
                        roi=parameters.get("roi"), min_span=parameters.get("min_span", 0))
        results = self.run_colourer(make_options(rule, **parameters), frames, pixel_format)
        for index, (frame, (pixels, low, high)) in enumerate(zip(frames, results)):
            entries, expected_low, expected_high = model.next(frame)
            with self.subTest(frame=index):
                np.testing.assert_array_equal(
                    pixels, ref.pixels(frame, entries, self.rgb, pixel_format))
                self.assertEqual((low, high), (expected_low, expected_high))
        return results

    def test_damping_region_and_min_span_alone_and_together(self):
        frames = moving_sequence(7)
        # Nearly uniform: a span of 6 counts, which min-span keeps calm.
        calm = [np.full((16, 16), 31000 + index, np.uint16) +
                np.random.default_rng(index).integers(0, 6, (16, 16)).astype(np.uint16)
                for index in range(5)]
        cases = [
            (frames, "minmax", {"damping": 0.5}),
            (frames, "minmax", {"damping": 0.9}),
            (frames, "percentile", {"percent": 1.0, "damping": 0.75}),
            (frames, "histeq", {"damping": 0.5}),
            (frames, "plateau", {"plateau": 5, "damping": 0.8}),
            (frames, "minmax", {"roi": (0, 0, 20, 32)}),
            (frames, "plateau", {"plateau": 4, "roi": (30, 8, 18, 12)}),
            (calm, "minmax", {"min_span": 500}),
            (calm, "auto", {"min_span": 64, "damping": 0.3}),
            (frames, "minmax", {"damping": 0.6, "roi": (20, 5, 28, 20), "min_span": 12000}),
            (frames, "percentile", {"percent": 5.0, "damping": 0.5, "roi": (4, 4, 40, 24),
                                    "min_span": 9000}),
            (frames, "histeq", {"damping": 0.7, "roi": (10, 0, 38, 32)}),
            (frames, "fixed", {"fixed": (18000, 30000), "damping": 0.5, "min_span": 60000}),
        ]
        for sequence, rule, parameters in cases:
            with self.subTest(rule=rule, parameters=parameters):
                self.check_sequence(sequence, rule, **parameters)

    def test_damped_pixel_formats_and_eight_bit_frames(self):
        frames = moving_sequence(4)
        eight_bit = [(frame >> 8).astype(np.uint8) for frame in frames]
        for pixel_format in ref.PIXEL_FORMATS:
            with self.subTest(format=pixel_format):
                self.check_sequence(frames, "plateau", pixel_format, plateau=6, damping=0.5)
                self.check_sequence(eight_bit, "minmax", pixel_format, damping=0.5, min_span=100)
                self.check_sequence(eight_bit, "histeq", pixel_format, damping=0.4)

    def test_reset_starts_a_new_sequence_and_failures_keep_the_state(self):
        frames = moving_sequence(5)
        for rule, parameters in (("minmax", {"damping": 0.7}),
                                 ("plateau", {"plateau": 5, "damping": 0.7})):
            with self.subTest(rule=rule):
                options = make_options(rule, **parameters)
                colourer = ctypes.c_void_p()
                self.assertEqual(LIB.thermpal_colourer_new(
                    self.palette, ctypes.byref(options), ctypes.byref(colourer)), OK)
                outputs = []
                for index, frame in enumerate(frames):
                    gray, keep = gray_buffer(frame, 0)
                    if index == 2:
                        # Too small an output, then a region outside the frame
                        # of another colourer: refused, the sequence unchanged.
                        short = OutputBuffer(frame.shape[1], frame.shape[0], "rgb24", 0)
                        short.image.size -= 1
                        self.assertEqual(LIB.thermpal_colourer_next(
                            colourer, ctypes.byref(gray), ctypes.byref(short.image), None),
                            ERR_BUFFER_SIZE)
                        self.assertTrue(np.all(short.memory == GUARD))
                    output = OutputBuffer(frame.shape[1], frame.shape[0], "rgb24", 0)
                    self.assertEqual(LIB.thermpal_colourer_next(
                        colourer, ctypes.byref(gray), ctypes.byref(output.image), None), OK)
                    outputs.append(output.pixels())
                    del keep
                self.assertEqual(LIB.thermpal_colourer_reset(colourer), OK)
                gray, keep = gray_buffer(frames[4], 0)
                after_reset = OutputBuffer(frames[4].shape[1], frames[4].shape[0], "rgb24", 0)
                self.assertEqual(LIB.thermpal_colourer_next(
                    colourer, ctypes.byref(gray), ctypes.byref(after_reset.image), None), OK)
                LIB.thermpal_colourer_free(colourer)
                # The state carried through the refused call as if it were not made.
                model = ref.Agc(rule, plateau=parameters.get("plateau"), damping=0.7)
                for frame, pixels in zip(frames, outputs):
                    entries = model.next(frame)[0]
                    np.testing.assert_array_equal(pixels,
                                                  ref.pixels(frame, entries, self.rgb, "rgb24"))
                # After the reset, the frame is a first frame: the rule alone.
                alone = reference_rule(frames[4], rule, parameters, 16)[0]
                np.testing.assert_array_equal(after_reset.pixels(),
                                              ref.pixels(frames[4], alone, self.rgb, "rgb24"))
                # A single call keeps no state: damping plays no part.
                status, single, _ = colour_once(self.palette, options, frames[4], "rgb24")
                self.assertEqual(status, OK)
                np.testing.assert_array_equal(single.pixels(), after_reset.pixels())


SHAPED_FIELDS = ("tail_low", "tail_high", "max_gain", "linear_percent", "plateau_mode",
                 "detail_threshold", "time_constant", "frame_interval")
DETAIL_FIELDS = ("dde_gain", "dde_radius", "dde_headroom", "dde_edge")


def make_shaped_options(rule, **parameters):
    """A 1.1 struct: make_options' fields and the AGC's parameter set."""
    base = make_options(rule, **{key: value for key, value in parameters.items()
                                 if key not in SHAPED_FIELDS + DETAIL_FIELDS})
    options = OptionsV11()
    ctypes.memmove(ctypes.addressof(options), ctypes.addressof(base), ctypes.sizeof(base))
    options.struct_size = ctypes.sizeof(OptionsV11)
    for key in SHAPED_FIELDS + DETAIL_FIELDS:
        if key in parameters:
            setattr(options, key, parameters[key])
    return options


def as_options(options):
    return ctypes.cast(ctypes.pointer(options), ctypes.POINTER(Options))


def model_of(rule, **parameters):
    return ref.Agc(rule, percent=parameters.get("percent", 0.35),
                   fixed=parameters.get("fixed", (0, 65535)), plateau=parameters.get("plateau"),
                   damping=parameters.get("damping", 0.0), roi=parameters.get("roi"),
                   min_span=parameters.get("min_span", 0),
                   **{key: parameters[key] for key in SHAPED_FIELDS if key in parameters})


def entries_from_thresholds(thresholds, frame):
    """entry = the number of thresholds at or below the value."""
    return np.searchsorted(np.sort(np.asarray(thresholds, np.int64)),
                           frame.astype(np.int64), side="right")


def shaped_cases(bit_depth):
    """The AGC's parameter set, one at a time and together."""
    gain = 0.5 if bit_depth == 16 else 3.0
    return [
        ("minmax", {"tail_low": 2.0, "tail_high": 7.5}),
        ("percentile", {"percent": 1.0, "tail_high": 4.0}),
        ("minmax", {"max_gain": gain}),
        ("fixed", {"fixed": (40, 200) if bit_depth == 8 else (17000, 26000),
                   "max_gain": gain}),
        ("percentile", {"percent": 3.0, "max_gain": 0.07, "min_span": 20}),
        ("histeq", {"tail_low": 5.0, "tail_high": 1.0}),
        ("histeq", {"linear_percent": 30.0}),
        ("histeq", {"max_gain": gain}),
        ("plateau", {"plateau": 3, "plateau_mode": 1}),
        ("plateau", {"plateau": 2, "plateau_mode": 2, "linear_percent": 12.5}),
        ("plateau", {"plateau": 5, "plateau_mode": 2, "max_gain": gain, "tail_low": 3.0}),
        ("histeq", {"detail_threshold": 3}),
        ("plateau", {"plateau": 4, "detail_threshold": 40, "linear_percent": 50.0,
                     "max_gain": gain}),
    ]


class CurveTests(LibraryTestCase):
    """The saved tone curve: entry = the number of thresholds at or below a
    value, for every pixel, rule and frame, checked against the pixels the
    library wrote (INDEX8) and the numpy model's mapping."""

    def colour_with_curve(self, options, frame):
        gray, keep = gray_buffer(frame, 1)
        output = OutputBuffer(frame.shape[1], frame.shape[0], "index8", 2)
        thresholds = (ctypes.c_uint32 * 255)()
        status = LIB.thermpal_colour_curve(self.palette, as_options(options), ctypes.byref(gray),
                                           ctypes.byref(output.image), None, thresholds)
        del keep
        return status, output.pixels()[..., 0], np.array(thresholds[:], np.int64)

    def test_thresholds_reproduce_every_pixel_of_every_rule(self):
        for bit_depth in (8, 16):
            cases = rule_cases(bit_depth) + shaped_cases(bit_depth)
            for frame_name, frame in frames_for(bit_depth).items():
                for rule, parameters in cases:
                    with self.subTest(bit_depth=bit_depth, frame=frame_name, rule=rule,
                                      parameters=parameters):
                        status, index, thresholds = self.colour_with_curve(
                            make_shaped_options(rule, **parameters), frame)
                        self.assertEqual(status, OK)
                        np.testing.assert_array_equal(
                            entries_from_thresholds(thresholds, frame), index)
                        mapping = model_of(rule, **parameters).next(frame)[0]
                        np.testing.assert_array_equal(index, mapping[frame])
                        # Beyond the largest sample the thresholds say "never".
                        never = 256 if bit_depth == 8 else 65536
                        np.testing.assert_array_equal(np.minimum(thresholds, never),
                                                      ref.thresholds_of(mapping[:never]).clip(
                                                          max=never))

    def test_colourer_keeps_each_frames_curve(self):
        frames = moving_sequence(6)
        for rule, parameters in (("minmax", {"damping": 0.8}),
                                 ("plateau", {"plateau": 4, "time_constant": 0.2,
                                              "frame_interval": 1 / 30}),
                                 ("histeq", {"max_gain": 0.3, "damping": 0.6,
                                             "linear_percent": 20.0})):
            with self.subTest(rule=rule, parameters=parameters):
                options = make_shaped_options(rule, **parameters)
                colourer = ctypes.c_void_p()
                self.assertEqual(LIB.thermpal_colourer_new(self.palette, as_options(options),
                                                           ctypes.byref(colourer)), OK)
                thresholds = (ctypes.c_uint32 * 255)()
                self.assertEqual(LIB.thermpal_colourer_curve(colourer, thresholds), ERR_ARGUMENT)
                self.assertIn(b"no frame", LIB.thermpal_last_error())
                model = model_of(rule, **parameters)
                for number, frame in enumerate(frames):
                    gray, keep = gray_buffer(frame, 0)
                    output = OutputBuffer(frame.shape[1], frame.shape[0], "index8", 0)
                    self.assertEqual(LIB.thermpal_colourer_next(
                        colourer, ctypes.byref(gray), ctypes.byref(output.image), None), OK)
                    self.assertEqual(LIB.thermpal_colourer_curve(colourer, thresholds), OK)
                    index = output.pixels()[..., 0]
                    mapping = model.next(frame)[0]
                    with self.subTest(frame=number):
                        np.testing.assert_array_equal(index, mapping[frame])
                        np.testing.assert_array_equal(
                            entries_from_thresholds(thresholds[:], frame), index)
                        np.testing.assert_array_equal(np.array(thresholds[:]),
                                                      ref.thresholds_of(mapping))
                    del keep
                self.assertEqual(LIB.thermpal_colourer_reset(colourer), OK)
                self.assertEqual(LIB.thermpal_colourer_curve(colourer, thresholds), ERR_ARGUMENT)
                LIB.thermpal_colourer_free(colourer)


class ShapedAgcTests(AgcTests):
    """The AGC's parameter set across sequences, against the numpy model;
    a 1.1 struct whose new fields are zero colours as a 1.0 one."""

    def check_shaped(self, frames, rule, pixel_format="bgr24", **parameters):
        model = model_of(rule, **parameters)
        options = make_shaped_options(rule, **parameters)
        colourer = ctypes.c_void_p()
        self.assertEqual(LIB.thermpal_colourer_new(self.palette, as_options(options),
                                                   ctypes.byref(colourer)), OK)
        for number, frame in enumerate(frames):
            gray, keep = gray_buffer(frame, 1)
            output = OutputBuffer(frame.shape[1], frame.shape[0], pixel_format, 3)
            used = RangeUsed()
            self.assertEqual(LIB.thermpal_colourer_next(colourer, ctypes.byref(gray),
                                                        ctypes.byref(output.image),
                                                        ctypes.byref(used)), OK)
            entries, low, high = model.next(frame)
            with self.subTest(frame=number):
                np.testing.assert_array_equal(output.pixels(),
                                              ref.pixels(frame, entries, self.rgb, pixel_format))
                self.assertEqual((used.low, used.high), (low, high))
                self.assertTrue(output.untouched_outside())
            del keep
        LIB.thermpal_colourer_free(colourer)

    def test_parameter_set_across_sequences(self):
        frames = moving_sequence(7)
        cases = shaped_cases(16) + [
            ("minmax", {"time_constant": 0.1, "frame_interval": 1 / 30}),
            ("percentile", {"percent": 1.0, "time_constant": 0.5, "frame_interval": 1 / 9,
                            "tail_low": 1.0}),
            ("plateau", {"plateau": 3, "time_constant": 0.25, "frame_interval": 1 / 60,
                         "plateau_mode": 1, "max_gain": 0.4}),
            ("histeq", {"damping": 0.7, "tail_high": 2.0, "roi": (10, 0, 38, 32)}),
            ("minmax", {"damping": 0.5, "max_gain": 0.05, "roi": (4, 4, 30, 20)}),
        ]
        for rule, parameters in cases:
            with self.subTest(rule=rule, parameters=parameters):
                self.check_shaped(frames, rule, **parameters)

    def test_new_fields_zero_colour_as_version_1_0(self):
        frames = moving_sequence(4)
        for rule, parameters in (("minmax", {"damping": 0.6}),
                                 ("plateau", {"plateau": 4, "damping": 0.5}),
                                 ("percentile", {"percent": 2.0, "min_span": 3000})):
            with self.subTest(rule=rule):
                old = self.run_colourer(make_options(rule, **parameters), frames)
                colourer = ctypes.c_void_p()
                options = make_shaped_options(rule, **parameters)
                self.assertEqual(LIB.thermpal_colourer_new(self.palette, as_options(options),
                                                           ctypes.byref(colourer)), OK)
                for frame, (pixels, low, high) in zip(frames, old):
                    gray, keep = gray_buffer(frame, 1)
                    output = OutputBuffer(frame.shape[1], frame.shape[0], "bgr24", 3)
                    used = RangeUsed()
                    self.assertEqual(LIB.thermpal_colourer_next(
                        colourer, ctypes.byref(gray), ctypes.byref(output.image),
                        ctypes.byref(used)), OK)
                    np.testing.assert_array_equal(output.pixels(), pixels)
                    self.assertEqual((used.low, used.high), (low, high))
                    del keep
                LIB.thermpal_colourer_free(colourer)


def step_frame(seed):
    """Noise on two plateaus 900 counts apart, with a faint texture: an edge
    the base keeps and detail the gain brings out."""
    rng = np.random.default_rng(seed)
    frame = np.full((30, 44), 21000, np.int64)
    frame[:, 22:] += 900
    frame += (40 * np.sin(np.arange(44) / 2.0)).astype(np.int64)[np.newaxis, :]
    frame += rng.integers(-12, 13, frame.shape)
    return frame.astype(np.uint16)


class DetailTests(LibraryTestCase):
    """Detail enhancement against the numpy model, alone and after the
    AGC's curve; its saved curve is the base's."""

    CASES = [
        ("minmax", {"dde_gain": 1.0}),
        ("minmax", {"dde_gain": 2.5, "dde_radius": 5, "dde_edge": 100, "dde_headroom": 16}),
        ("plateau", {"plateau": 6, "max_gain": 0.4, "dde_gain": 0.75, "dde_headroom": 8}),
        ("histeq", {"damping": 0.5, "dde_gain": 4.0, "dde_radius": 1, "dde_edge": 1}),
        ("fixed", {"fixed": (20500, 22500), "dde_gain": 16.0, "dde_radius": 32}),
    ]

    def test_sequences_against_the_model(self):
        frames = [step_frame(seed) for seed in range(3)] + moving_sequence(3, 44, 30)
        for rule, parameters in self.CASES:
            with self.subTest(rule=rule, parameters=parameters):
                model = model_of(rule, **parameters)
                options = make_shaped_options(rule, **parameters)
                colourer = ctypes.c_void_p()
                self.assertEqual(LIB.thermpal_colourer_new(self.palette, as_options(options),
                                                           ctypes.byref(colourer)), OK)
                thresholds = (ctypes.c_uint32 * 255)()
                for number, frame in enumerate(frames):
                    gray, keep = gray_buffer(frame, 1)
                    output = OutputBuffer(frame.shape[1], frame.shape[0], "rgb24", 2)
                    self.assertEqual(LIB.thermpal_colourer_next(
                        colourer, ctypes.byref(gray), ctypes.byref(output.image), None), OK)
                    self.assertEqual(LIB.thermpal_colourer_curve(colourer, thresholds), OK)
                    mapping = model.next(frame)[0]
                    entries, _ = ref.enhance_detail(
                        frame, mapping, parameters["dde_gain"], parameters.get("dde_radius", 2),
                        parameters.get("dde_edge", 32), parameters.get("dde_headroom", 0))
                    with self.subTest(frame=number):
                        np.testing.assert_array_equal(output.pixels(), self.rgb[entries])
                        self.assertTrue(output.untouched_outside())
                        np.testing.assert_array_equal(np.array(thresholds[:]),
                                                      ref.thresholds_of(mapping))
                    del keep
                LIB.thermpal_colourer_free(colourer)

    def test_eight_bit_frames_and_the_edge_kept_in_the_base(self):
        frame = (step_frame(9) >> 7).astype(np.uint8)
        parameters = {"dde_gain": 3.0, "dde_edge": 2}
        gray, keep = gray_buffer(frame, 0)
        output = OutputBuffer(frame.shape[1], frame.shape[0], "index8", 0)
        options = make_shaped_options("minmax", **parameters)
        self.assertEqual(LIB.thermpal_colour(self.palette, as_options(options), ctypes.byref(gray),
                                             ctypes.byref(output.image), None), OK)
        mapping = ref.Agc("minmax").next(frame)[0]
        entries, base = ref.enhance_detail(frame, mapping, 3.0, edge=2)
        np.testing.assert_array_equal(output.pixels()[..., 0], entries)
        # The base keeps most of the 7-count step across the edge, where a
        # box blur of the same window would spread it over five columns.
        self.assertGreater((base[:, 22] - base[:, 21]).mean(), 4.0)


def python_module():
    """The thermpal module of the sources, over the library under test."""
    os.environ["THERMPAL_LIBRARY"] = OPTIONS.library
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "python"))
    import thermpal  # noqa: E402
    return thermpal


class PythonAgcTests(LibraryTestCase):
    """The Python module's AGC keywords and curves, against the numpy model."""

    def setUp(self):
        super().setUp()
        self.thermpal = python_module()
        self.module_palette = self.thermpal.Palette.from_bytes(self.raw)

    def test_colour_and_sequence_with_the_parameter_set_and_curves(self):
        thermpal = self.thermpal
        frame = noisy_frame(4, 40, 30, 16)
        for rule, keywords in (("plateau=5", {"plateau_mode": "occupied", "max_gain": 0.3,
                                              "tail_high": 2.0}),
                               ("histeq", {"linear_percent": 40, "detail_threshold": 30}),
                               ("minmax", {"max_gain": 1.5, "dde_gain": 0.5, "dde_radius": 3})):
            with self.subTest(rule=rule, keywords=keywords):
                index, curve = thermpal.colour(frame, self.module_palette, range=rule,
                                               format="index", with_curve=True, **keywords)
                name, _, value = rule.partition("=")
                parameters = {key: PLATEAU_CODES.get(value, value) if key == "plateau_mode"
                              else value for key, value in keywords.items()}
                model = model_of(name, plateau=int(value) if value else None,
                                 **{key: value for key, value in parameters.items()
                                    if not key.startswith("dde_")})
                mapping = model.next(frame)[0]
                np.testing.assert_array_equal(curve, ref.thresholds_of(mapping))
                if "dde_gain" in keywords:
                    entries, _ = ref.enhance_detail(frame, mapping, keywords["dde_gain"],
                                                    keywords["dde_radius"])
                    np.testing.assert_array_equal(index, entries)
                else:
                    np.testing.assert_array_equal(index, mapping[frame])
                    np.testing.assert_array_equal(thermpal.entries_from_curve(curve, frame),
                                                  index)
        frames = moving_sequence(5)
        video = thermpal.Sequence(self.module_palette, range="plateau=4", time_constant=0.25,
                                  fps=30, max_gain=0.5)
        model = model_of("plateau", plateau=4, time_constant=0.25, frame_interval=1 / 30,
                         max_gain=0.5)
        for number, frame in enumerate(frames):
            with self.subTest(frame=number):
                bgr = video.colour(frame, format="bgr")
                mapping = model.next(frame)[0]
                np.testing.assert_array_equal(bgr, self.rgb[mapping[frame]][..., ::-1])
                np.testing.assert_array_equal(video.curve(), ref.thresholds_of(mapping))
        self.assertIn("time_constant=0.25 fps=30", repr(video))
        video.reset()
        with self.assertRaises(thermpal.Error):
            video.curve()

    def test_bad_values_are_refused_with_a_sentence(self):
        thermpal = self.thermpal
        frame = noisy_frame(4, 8, 6, 16)
        cases = [({"tail_low": -1}, "tail_low is -1"),
                 ({"tail_low": 60, "tail_high": 40}, "sum is below 100"),
                 ({"max_gain": 0.0, "dde_gain": 17}, "dde_gain is 17"),
                 ({"max_gain": -2}, "max_gain is -2"),
                 ({"linear_percent": 101}, "linear_percent is 101"),
                 ({"plateau_mode": "spread"}, "plateau_mode is 'spread'"),
                 ({"time_constant": 1}, "needs fps"),
                 ({"time_constant": 1, "fps": 0}, "fps is 0"),
                 ({"time_constant": -1, "fps": 9}, "time_constant is -1"),
                 ({"dde_radius": 33, "dde_gain": 1}, "dde_radius is 33"),
                 ({"max_gain": "2"}, "max_gain is '2'"),
                 ({"gain": 2}, "'gain' is not an AGC parameter")]
        for keywords, expected in cases:
            with self.subTest(keywords=keywords):
                with self.assertRaises(thermpal.Error) as raised:
                    thermpal.Sequence(self.module_palette, range="plateau=3", **keywords)
                self.assertIn(expected, str(raised.exception))
                with self.assertRaises(thermpal.Error):
                    thermpal.colour(frame, self.module_palette, range="plateau=3", **keywords)


PLATEAU_CODES = {"drop": 0, "even": 1, "occupied": 2}


def run_program(args, cwd):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, check=False)


class ApplyTests(LibraryTestCase):
    """The library and palette-apply give the same pictures."""

    def test_library_equals_palette_apply_pictures(self):
        from PIL import Image as PilImage
        frame16 = noisy_frame(5, 64, 40, 16)
        frame8 = noisy_frame(6, 33, 17, 8)
        cases = [(frame16, "plateau=30", make_options("plateau", plateau=30)),
                 (frame16, "percentile=2.5", make_options("percentile", percent=2.5)),
                 (frame16, None, make_options("auto")),
                 (frame8, None, make_options("auto")),
                 (frame8, "histeq", make_options("histeq"))]
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "palette.bin"), "wb") as file:
                file.write(self.raw)
            for index, (frame, rule, options) in enumerate(cases):
                with self.subTest(rule=rule, bit_depth=8 * frame.itemsize):
                    name = "frame%d" % index
                    mode = "I;16" if frame.dtype == np.uint16 else "L"
                    PilImage.fromarray(frame, mode).save(os.path.join(directory, name + ".png"))
                    args = [OPTIONS.apply, "--palette", "palette.bin", "--out-dir", "out"]
                    os.makedirs(os.path.join(directory, "out"), exist_ok=True)
                    result = run_program(args + (["--range", rule] if rule else []) +
                                         [name + ".png"], directory)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with PilImage.open(os.path.join(directory, "out", name + ".png")) as picture:
                        self.assertEqual(picture.mode, "RGB")
                        written = np.asarray(picture)
                    status, output, _ = colour_once(self.palette, options, frame, "rgb24")
                    self.assertEqual(status, OK)
                    np.testing.assert_array_equal(output.pixels(), written)


class PaletteTests(unittest.TestCase):
    def test_from_bytes_and_from_a_utf8_file_in_both_orders(self):
        raw = random_palette_bytes(2)
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "paleta ñ 熱 .bin")
            with open(path, "wb") as file:
                file.write(raw)
            for order, name in ((0, "bgra"), (1, "rgba")):
                with self.subTest(order=name):
                    loaded = ctypes.c_void_p()
                    self.assertEqual(LIB.thermpal_palette_from_file(
                        path.encode("utf-8"), order, ctypes.byref(loaded)), OK)
                    colours = ctypes.create_string_buffer(768)
                    back = ctypes.create_string_buffer(1024)
                    self.assertEqual(LIB.thermpal_palette_colours(loaded, colours), OK)
                    self.assertEqual(LIB.thermpal_palette_bytes(loaded, back), OK)
                    LIB.thermpal_palette_free(loaded)
                    self.assertEqual(colours.raw, ref.palette_rgb(raw, name).tobytes())
                    self.assertEqual(back.raw, raw)

    def test_files_and_bytes_refused(self):
        with tempfile.TemporaryDirectory() as directory:
            short = os.path.join(directory, "short.bin")
            long = os.path.join(directory, "long.bin")
            with open(short, "wb") as file:
                file.write(bytes(1023))
            with open(long, "wb") as file:
                file.write(bytes(1025))
            cases = [(short, ERR_PALETTE_SIZE), (long, ERR_PALETTE_SIZE),
                     (os.path.join(directory, "missing.bin"), ERR_FILE), (directory, ERR_FILE)]
            for path, expected in cases:
                with self.subTest(path=os.path.basename(path)):
                    loaded = ctypes.c_void_p(0)
                    self.assertEqual(LIB.thermpal_palette_from_file(
                        path.encode("utf-8"), 0, ctypes.byref(loaded)), expected)
                    self.assertIsNone(loaded.value)
        for size, order, expected in ((1023, 0, ERR_PALETTE_SIZE), (1025, 0, ERR_PALETTE_SIZE),
                                      (1024, 2, ERR_ARGUMENT)):
            with self.subTest(size=size, order=order):
                loaded = ctypes.c_void_p(0)
                self.assertEqual(LIB.thermpal_palette_from_bytes(
                    bytes(size), size, order, ctypes.byref(loaded)), expected)
                self.assertIsNone(loaded.value)


class RangeTextTests(unittest.TestCase):
    def test_palette_apply_range_texts(self):
        cases = [("minmax", {"range": 2}), ("histeq", {"range": 5}),
                 ("percentile", {"range": 3, "percent": 0.35}),
                 ("percentile=7.5", {"range": 3, "percent": 7.5}),
                 ("fixed=100:40000", {"range": 4, "fixed_low": 100, "fixed_high": 40000}),
                 ("plateau=4294967295", {"range": 6, "plateau": 4294967295})]
        for text, fields in cases:
            with self.subTest(text=text):
                options = make_options("auto", damping=0.25)
                self.assertEqual(LIB.thermpal_parse_range(text.encode(), ctypes.byref(options)),
                                 OK)
                for field, value in fields.items():
                    self.assertEqual(getattr(options, field), value)
                self.assertEqual(options.damping, 0.25)
        for text in ("", "median", "minmax=3", "percentile=100", "percentile=-1", "fixed=9:3",
                     "fixed=1:65536", "plateau=0", "plateau=4294967296", "histeq=2"):
            with self.subTest(text=text):
                options = make_options("minmax")
                self.assertEqual(LIB.thermpal_parse_range(text.encode(), ctypes.byref(options)),
                                 ERR_PARSE)
                self.assertEqual(options.range, RANGES["minmax"])


EXPORT_FILES = {1: "p.png", 2: "p.csv", 3: "p.gpl", 4: "p.lut", 5: "p-bgr.bin", 6: "p.act",
                7: "p.pal", 8: "p.json", 9: "p.cube", 10: "p.ggr", 11: "p-curves.png"}


class ExportCompareTests(unittest.TestCase):
    def test_every_export_equals_palette_export_files(self):
        raw = random_palette_bytes(3)
        palette = make_palette(raw)
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "p.bin"), "wb") as file:
                file.write(raw)
            result = run_program([OPTIONS.export, "--format", "all", "p.bin"], directory)
            self.assertEqual(result.returncode, 0, result.stderr)
            for code, name in EXPORT_FILES.items():
                with self.subTest(format=name):
                    size = ctypes.c_size_t()
                    self.assertEqual(LIB.thermpal_export(palette, code, b"p (bgra)", None, 0,
                                                         ctypes.byref(size)), OK)
                    buffer = ctypes.create_string_buffer(size.value + 8)
                    ctypes.memset(buffer, GUARD, size.value + 8)
                    self.assertEqual(LIB.thermpal_export(palette, code, b"p (bgra)", buffer,
                                                         size.value - 1, ctypes.byref(size)),
                                     ERR_BUFFER_SIZE)
                    self.assertEqual(buffer.raw, bytes([GUARD]) * (size.value + 8))
                    self.assertEqual(LIB.thermpal_export(palette, code, b"p (bgra)", buffer,
                                                         size.value, ctypes.byref(size)), OK)
                    with open(os.path.join(directory, name), "rb") as file:
                        self.assertEqual(buffer.raw[:size.value], file.read())
                    self.assertEqual(buffer.raw[size.value:], bytes([GUARD]) * 8)
        # The OpenCV table is the palette's blue, green, red, by numpy.
        size = ctypes.c_size_t()
        table = ctypes.create_string_buffer(768)
        self.assertEqual(LIB.thermpal_export(palette, 5, None, table, 768, ctypes.byref(size)), OK)
        self.assertEqual(table.raw, ref.palette_rgb(raw)[:, ::-1].tobytes())
        LIB.thermpal_palette_free(palette)

    def test_comparison_against_scikit_image(self):
        from skimage.color import deltaE_ciede2000, rgb2lab
        raw = bytearray(random_palette_bytes(4))
        changed = bytearray(raw)
        for entry in range(141, 160):
            changed[4 * entry] = (changed[4 * entry] + 3 * entry) % 256
        changed[4 * 7 + 3] ^= 0xFF
        reversed_raw = b"".join(raw[4 * k:4 * k + 4] for k in range(255, -1, -1))
        a = make_palette(bytes(raw))
        for other, relation in ((bytes(changed), None), (reversed_raw, "reversed")):
            b = make_palette(other)
            comparison = Comparison(struct_size=ctypes.sizeof(Comparison))
            self.assertEqual(LIB.thermpal_compare(a, b, ctypes.byref(comparison)), OK)
            lab_a = rgb2lab(ref.palette_rgb(bytes(raw))[np.newaxis] / 255.0)[0]
            lab_b = rgb2lab(ref.palette_rgb(other)[np.newaxis] / 255.0)[0]
            expected = deltaE_ciede2000(lab_a, lab_b)
            # Our sRGB to L*a*b* and scikit-image's differ slightly (as in
            # palette-compare's tests): each entry's deltaE within 0.03.
            np.testing.assert_allclose(np.array(comparison.delta_e), expected, atol=0.03)
            differing = int(np.count_nonzero(np.any(
                ref.palette_rgb(bytes(raw)) != ref.palette_rgb(other), axis=1)))
            self.assertEqual(comparison.differing_entries, differing)
            self.assertAlmostEqual(expected[comparison.largest_entry], expected.max(), delta=0.06)
            self.assertAlmostEqual(comparison.mean_delta_e, expected.mean(), delta=0.005)
            self.assertEqual(comparison.reversed, 1 if relation == "reversed" else 0)
            if relation is None:
                self.assertEqual(comparison.fourth_byte_differences, 1)
            LIB.thermpal_palette_free(b)
        LIB.thermpal_palette_free(a)


def main():
    global OPTIONS, LIB
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--apply", required=True)
    parser.add_argument("--export", required=True)
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.apply = os.path.abspath(OPTIONS.apply)
    OPTIONS.export = os.path.abspath(OPTIONS.export)
    LIB = load(OPTIONS.library)
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    sys.exit(exit_status(program.result))


if __name__ == "__main__":
    main()
