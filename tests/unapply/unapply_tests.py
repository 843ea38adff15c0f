#!/usr/bin/env python3
"""Tests of reading coloured pictures back to palette entries: the
library's call through ctypes against a brute-force nearest search in
scikit-image's CIELAB and its CIEDE2000.

    unapply_tests.py --library LIBTHERMPAL [TestClass ...]
"""
import argparse
import ctypes
import os
import sys
import unittest

import numpy as np
from skimage.color import deltaE_ciede2000, rgb2lab

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIB = None
LIBRARY_PATH = None
OK, ERR_NULL, ERR_ARGUMENT, ERR_BUFFER_SIZE, ERR_STRUCT_SIZE = 0, 1, 2, 3, 9
CURVE, NEAREST = 0, 1
# Pixel formats: code, bytes per pixel, where red, green and blue are.
FORMATS = {"rgb24": (1, 3, (0, 1, 2)), "bgr24": (2, 3, (2, 1, 0)),
           "bgra32": (3, 4, (2, 1, 0)), "rgba32": (4, 4, (0, 1, 2))}
GUARD = 0xA5


class Picture(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("width", ctypes.c_uint32),
                ("height", ctypes.c_uint32), ("stride", ctypes.c_size_t),
                ("format", ctypes.c_int)]


class Plane(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t),
                ("stride", ctypes.c_size_t)]


class UncolourOptions(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("method", ctypes.c_int),
                ("off_palette", ctypes.c_double)]


class Invertibility(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("closest_delta_e", ctypes.c_double),
                ("closest_first", ctypes.c_int), ("closest_second", ctypes.c_int),
                ("identical_pairs", ctypes.c_int), ("first_identical", ctypes.c_int),
                ("second_identical", ctypes.c_int), ("ambiguous", ctypes.c_int)]


def load(path):
    library = ctypes.CDLL(path)
    library.thermpal_last_error.restype = ctypes.c_char_p
    return library


def simulated_rgb():
    with open(os.path.join(SOURCE_DIR, "samples", "simulated-camera.bin"), "rb") as f:
        entries = np.frombuffer(f.read(), np.uint8).reshape(256, 4)
    return entries[:, 2::-1].copy()


def ramp_rgb():
    """A palette with long slow stretches: a dark blue to yellow ramp."""
    k = np.arange(256)
    return np.stack([k, np.clip(2 * k - 200, 0, 255), np.clip(120 - k, 0, 255)], 1).astype(
        np.uint8)


def palette_handle(rgb):
    data = np.zeros((256, 4), np.uint8)
    data[:, 0], data[:, 1], data[:, 2] = rgb[:, 2], rgb[:, 1], rgb[:, 0]
    handle = ctypes.c_void_p()
    assert LIB.thermpal_palette_from_bytes(data.tobytes(), 1024, 0, ctypes.byref(handle)) == OK
    return handle


def uncolourer(rgb, method, off_palette=0.0, struct_size=None):
    palette = palette_handle(rgb)
    options = UncolourOptions(struct_size or ctypes.sizeof(UncolourOptions), method, off_palette)
    handle = ctypes.c_void_p()
    status = LIB.thermpal_uncolourer_new(palette, ctypes.byref(options), ctypes.byref(handle))
    LIB.thermpal_palette_free(palette)
    return status, handle


def laid_out(rgb, name, padding=5):
    """The picture in a pixel format, rows padded with guard bytes."""
    code, size, order = FORMATS[name]
    height, width = rgb.shape[:2]
    stride = width * size + padding
    buffer = np.full((height, stride), GUARD, np.uint8)
    pixels = buffer[:, :width * size].reshape(height, width, size)
    for channel, at in enumerate(order):
        pixels[..., at] = rgb[..., channel]
    if size == 4:
        pixels[..., 3] = 255
    return buffer, Picture(buffer.ctypes.data, width, height, stride, code)


def planes(height, width, padding=3):
    """Entries, distances and mask buffers with guard bytes between rows."""
    entries = np.full((height, width + padding), GUARD, np.uint8)
    distances = np.full((height, width + padding), np.nan, np.float32)
    mask = np.full((height, width + padding), GUARD, np.uint8)
    made = [Plane(a.ctypes.data, a.nbytes, a.strides[0]) for a in (entries, distances, mask)]
    return (entries, distances, mask), made


def run(handle, rgb, name="rgb24"):
    buffer, picture = laid_out(rgb, name)
    arrays, made = planes(*rgb.shape[:2])
    status = LIB.thermpal_uncolour(handle, ctypes.byref(picture),
                                   *[ctypes.byref(plane) for plane in made])
    assert status == OK, LIB.thermpal_last_error()
    width = rgb.shape[1]
    for array in arrays:
        guard = array[:, width:]
        assert np.all(np.isnan(guard)) if array.dtype == np.float32 else np.all(guard == GUARD)
    return [array[:, :width] for array in arrays]


def brute_nearest(rgb, palette):
    """Every pixel's squared CIELAB distance to every entry (scikit-image)."""
    lab = rgb2lab(rgb / 255.0).reshape(-1, 1, 3)
    palette_lab = rgb2lab(palette[None] / 255.0)[0]
    return ((lab - palette_lab[None]) ** 2).sum(axis=2), lab[:, 0], palette_lab


def ciede_to(rgb, palette, entries):
    lab = rgb2lab(rgb / 255.0).reshape(-1, 3)
    palette_lab = rgb2lab(palette[None] / 255.0)[0]
    return deltaE_ciede2000(lab, palette_lab[entries.ravel()]).reshape(entries.shape)


def test_picture(palette, seed):
    """Random colours, palette colours, and palette colours with noise."""
    rng = np.random.default_rng(seed)
    anywhere = rng.integers(0, 256, (24, 40, 3))
    exact = palette[rng.integers(0, 256, (24, 40))]
    noisy = np.clip(palette[rng.integers(0, 256, (24, 40))].astype(int) +
                    rng.integers(-6, 7, (24, 40, 3)), 0, 255)
    return np.concatenate([anywhere, exact, noisy]).astype(np.uint8)


class LibraryTests(unittest.TestCase):
    def test_nearest_is_the_brute_force_nearest_in_cielab(self):
        for palette in (simulated_rgb(), ramp_rgb()):
            status, handle = uncolourer(palette, NEAREST)
            self.assertEqual(status, OK)
            rgb = test_picture(palette, 7)
            squared, _, _ = brute_nearest(rgb, palette)
            for name in FORMATS:
                entries, distances, _ = run(handle, rgb, name)
                chosen = squared[np.arange(squared.shape[0]), entries.ravel()]
                # The same entry, or one as near to within the two CIELABs'
                # difference (their white points differ in the fifth digit).
                np.testing.assert_allclose(chosen, squared.min(axis=1), rtol=1e-3, atol=1e-3,
                                           err_msg=name)
                self.assertGreater(np.mean(entries.ravel() == squared.argmin(axis=1)), 0.995)
                np.testing.assert_allclose(distances, ciede_to(rgb, palette, entries),
                                           rtol=1e-3, atol=1e-3, err_msg=name)
            LIB.thermpal_uncolourer_free(handle)

    def test_lossless_pictures_read_back_exactly(self):
        rng = np.random.default_rng(3)
        for method in (CURVE, NEAREST):
            for palette in (simulated_rgb(), ramp_rgb()):
                status, handle = uncolourer(palette, method)
                self.assertEqual(status, OK)
                # A smooth scene, and every entry next to unrelated ones.
                smooth = (np.add.outer(np.arange(40), np.arange(64)) * 255 // 102)
                scattered = rng.permutation(np.repeat(np.arange(256), 10)).reshape(40, 64)
                for truth in (smooth, scattered):
                    entries, distances, mask = run(handle, palette[truth])
                    np.testing.assert_array_equal(entries, truth)
                    self.assertEqual(distances.max(), 0)
                    self.assertFalse(mask.any())
                LIB.thermpal_uncolourer_free(handle)

    def test_curve_method_beats_nearest_on_noisy_ramps(self):
        palette = ramp_rgb()
        rng = np.random.default_rng(11)
        truth = np.tile(np.linspace(20, 235, 96).astype(int), (64, 1))
        # Chroma damaged far more than luma, as JPEG does: noise added in
        # JPEG's Y'CbCr.
        to_ycc = np.array([[0.299, 0.587, 0.114], [-0.168736, -0.331264, 0.5],
                           [0.5, -0.418688, -0.081312]])
        ycc = palette[truth].astype(float) @ to_ycc.T
        ycc += rng.normal(0, 1.0, ycc.shape) * np.array([1.0, 5.0, 5.0])
        rgb = np.clip(np.round(ycc @ np.linalg.inv(to_ycc).T), 0, 255).astype(np.uint8)
        errors = {}
        for method in (CURVE, NEAREST):
            _, handle = uncolourer(palette, method)
            entries = run(handle, rgb)[0]
            errors[method] = np.abs(entries.astype(int) - truth).mean()
            LIB.thermpal_uncolourer_free(handle)
        self.assertLess(errors[CURVE], 0.7 * errors[NEAREST])

    def test_colours_off_the_palette_are_masked_past_the_threshold(self):
        palette = simulated_rgb()
        rgb = test_picture(palette, 5)
        for method in (CURVE, NEAREST):
            for threshold, expected in ((0.0, 10.0), (4.0, 4.0), (200.0, 200.0)):
                _, handle = uncolourer(palette, method, threshold)
                entries, distances, mask = run(handle, rgb)
                LIB.thermpal_uncolourer_free(handle)
                np.testing.assert_array_equal(mask, distances > expected)
                if threshold == 0.0:
                    self.assertTrue(mask[:24].mean() > 0.5)  # random colours
                    self.assertFalse(mask[24:48].any())       # the palette's own

    def test_refusals_write_nothing(self):
        palette = simulated_rgb()
        status, handle = uncolourer(palette, CURVE)
        rgb = palette[np.arange(64).reshape(8, 8)]
        buffer, picture = laid_out(rgb, "rgb24", padding=0)
        arrays, made = planes(8, 8, padding=0)

        def call(picture=picture, entries=made[0], distances=made[1], mask=made[2]):
            ref = [None if p is None else ctypes.byref(p) for p in (entries, distances, mask)]
            return LIB.thermpal_uncolour(handle, None if picture is None else
                                         ctypes.byref(picture), *ref)

        def changed(picture, **planes):
            return dict(picture=picture, **planes)

        short = Plane(made[1].data, made[1].size - 1, made[1].stride)
        narrow = Plane(made[0].data, made[0].size, 7)
        cases = [
            ("no picture", dict(picture=None), ERR_NULL, "picture is null"),
            ("empty", changed(Picture(picture.pixels, 0, 8, 24, 1)), ERR_ARGUMENT, "0 x 8"),
            ("index format", changed(Picture(picture.pixels, 8, 8, 24, 5)), ERR_ARGUMENT,
             "picture->format is 5"),
            ("short stride", changed(Picture(picture.pixels, 8, 8, 23, 1)), ERR_ARGUMENT,
             "picture->stride is 23"),
            ("short distances", dict(distances=short), ERR_BUFFER_SIZE, "distances->size"),
            ("narrow entries", dict(entries=narrow), ERR_ARGUMENT, "entries->stride is 7"),
            ("null data", dict(mask=Plane(None, 64, 8)), ERR_NULL, "mask->data is null"),
            ("odd stride", dict(distances=Plane(made[1].data, made[1].size, 33)), ERR_ARGUMENT,
             "distances->data and ->stride must be multiples of 4"),
            ("misaligned", dict(distances=Plane(made[1].data + 2, made[1].size - 4, 32)),
             ERR_ARGUMENT, "multiples of 4"),
        ]
        for name, arguments, status, words in cases:
            for array in arrays:
                array[...] = GUARD if array.dtype == np.uint8 else np.nan
            self.assertEqual(call(**arguments), status, name)
            self.assertIn(words, LIB.thermpal_last_error().decode(), name)
            self.assertTrue(np.all(arrays[0] == GUARD) and np.all(np.isnan(arrays[1])), name)
        # Null planes are allowed: only the others are written.
        self.assertEqual(call(entries=None, distances=None), OK)
        self.assertFalse(arrays[2].any())
        LIB.thermpal_uncolourer_free(handle)
        for method, off, size, expected, words in (
                (2, 0.0, None, ERR_ARGUMENT, "options->method is 2"),
                (CURVE, -1.0, None, ERR_ARGUMENT, "options->off_palette"),
                (CURVE, float("nan"), None, ERR_ARGUMENT, "options->off_palette"),
                (CURVE, 0.0, 8, ERR_STRUCT_SIZE, "options->struct_size is 8")):
            status, handle = uncolourer(palette, method, off, size)
            self.assertEqual(status, expected)
            self.assertIn(words, LIB.thermpal_last_error().decode())
            self.assertIsNone(handle.value)


class InvertibilityTests(unittest.TestCase):
    def check(self, rgb):
        palette = palette_handle(rgb)
        found = Invertibility(struct_size=ctypes.sizeof(Invertibility))
        self.assertEqual(LIB.thermpal_invertibility_of(palette, ctypes.byref(found)), OK)
        LIB.thermpal_palette_free(palette)
        lab = rgb2lab(rgb[None] / 255.0)[0]
        first, second = np.triu_indices(256, 9)
        distances = deltaE_ciede2000(lab[first], lab[second])
        closest = int(np.argmin(distances))
        self.assertAlmostEqual(found.closest_delta_e, distances[closest], places=3)
        self.assertEqual((found.closest_first, found.closest_second),
                         (first[closest], second[closest]))
        a, b = np.triu_indices(256, 1)
        same = np.nonzero(np.all(rgb[a] == rgb[b], axis=1))[0]
        self.assertEqual(found.identical_pairs, len(same))
        if len(same):
            self.assertEqual((found.first_identical, found.second_identical),
                             (a[same[0]], b[same[0]]))
        else:
            self.assertEqual((found.first_identical, found.second_identical), (-1, -1))
        self.assertEqual(found.ambiguous, int(len(same) > 0 or distances[closest] < 3))
        return found

    def test_against_a_brute_force_search(self):
        self.check(ramp_rgb())
        self.check(simulated_rgb())
        # A palette that comes back on itself, and one with repeated entries.
        k = np.arange(256)
        folded = np.stack([255 - np.abs(2 * k - 255), np.full(256, 60), 255 - k // 2], 1)
        self.assertEqual(self.check(folded.astype(np.uint8)).ambiguous, 1)
        repeated = ramp_rgb()
        repeated[200:] = repeated[199]
        found = self.check(repeated)
        self.assertEqual(found.ambiguous, 1)
        self.assertEqual(found.identical_pairs, 57 * 56 // 2)


class PythonTests(unittest.TestCase):
    """thermpal.uncolour, the Python module's call, over this library."""

    @classmethod
    def setUpClass(cls):
        os.environ["THERMPAL_LIBRARY"] = LIBRARY_PATH
        sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
        import thermpal
        cls.thermpal = thermpal

    def test_nearest_is_the_cKDTree_job(self):
        from scipy.spatial import cKDTree
        thermpal = self.thermpal
        rgb = simulated_rgb()
        palette = thermpal.Palette.from_file(os.path.join(SOURCE_DIR, "samples",
                                                          "simulated-camera.bin"))
        picture = test_picture(rgb, 13)
        entries, distances, mask = thermpal.uncolour(picture, palette, method="nearest")
        self.assertEqual((entries.dtype, distances.dtype, mask.dtype),
                         (np.uint8, np.float32, np.bool_))
        tree = cKDTree(rgb2lab(rgb[None] / 255.0)[0])
        found, nearest = tree.query(rgb2lab(picture / 255.0).reshape(-1, 3))
        lab = rgb2lab(picture / 255.0).reshape(-1, 3)
        chosen = np.linalg.norm(lab - rgb2lab(rgb[None] / 255.0)[0][entries.ravel()], axis=1)
        # The job's entry, or one as near to within the two CIELABs' digits.
        np.testing.assert_allclose(chosen, found, rtol=1e-4, atol=1e-4)
        self.assertGreater(np.mean(entries.ravel() == nearest), 0.995)
        np.testing.assert_allclose(distances, ciede_to(picture, rgb, entries), rtol=1e-3,
                                   atol=1e-3)
        np.testing.assert_array_equal(mask, distances > 10)
        # The same in every layout; a lossless picture comes back exactly.
        bgra = np.dstack([picture[..., ::-1], np.zeros(picture.shape[:2], np.uint8)])
        again = thermpal.uncolour(bgra, palette, method="nearest", format="bgra")[0]
        np.testing.assert_array_equal(again, entries)
        truth = np.arange(256, dtype=np.uint8).reshape(16, 16)
        np.testing.assert_array_equal(thermpal.uncolour(rgb[truth], palette)[0], truth)

    def test_refusals(self):
        thermpal = self.thermpal
        palette = thermpal.Palette.from_bytes(bytes(range(256)) * 4)
        picture = np.zeros((4, 5, 3), np.uint8)
        for arguments, words in (
                (dict(picture=picture, palette="p.bin"), "file name 'p.bin'"),
                (dict(picture=picture[..., 0], palette=palette), "H x W x 3 uint8"),
                (dict(picture=picture, palette=palette, format="rgba"), "H x W x 4"),
                (dict(picture=picture, palette=palette, format="index"), "format is 'index'"),
                (dict(picture=picture, palette=palette, method="fast"), "method is 'fast'"),
                (dict(picture=picture, palette=palette, off_palette=0), "off_palette is 0"),
                (dict(picture=np.zeros((0, 5, 3), np.uint8), palette=palette), "must have")):
            with self.assertRaises(thermpal.Error) as raised:
                thermpal.uncolour(**arguments)
            self.assertIn(words, str(raised.exception))


def main():
    global LIB, LIBRARY_PATH
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    arguments, rest = parser.parse_known_args()
    LIBRARY_PATH = os.path.abspath(arguments.library)
    LIB = load(arguments.library)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
