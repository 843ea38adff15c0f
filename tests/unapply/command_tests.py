#!/usr/bin/env python3
"""Tests of palette-unapply: pictures palette-apply coloured, read back and
checked against palette-apply's own entries, scikit-image's CIEDE2000,
tifffile and Pillow; bad input refused with nothing written; every file of
the pictures' fuzzing corpus run through it.

    command_tests.py --exe PALETTE-UNAPPLY --apply PALETTE-APPLY --corpus DIR
                     [--launcher ARG]... --version V [TestClass ...]
"""
import io
import os
import sys

import numpy as np
import tifffile
from PIL import Image
from skimage.color import deltaE_ciede2000, rgb2lab

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import toolkit_harness as harness  # noqa: E402
from toolkit_harness import (ScratchTestCase, directory_snapshot, read_file, run,  # noqa: E402
                             write_file)

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PALETTE = os.path.join(SOURCE_DIR, "samples", "simulated-camera.bin")
SCENE = os.path.join(SOURCE_DIR, "samples", "scene-160x128.raw")
WIDTH, HEIGHT = 160, 128


def palette_rgb():
    entries = np.frombuffer(read_file(PALETTE), np.uint8).reshape(256, 4)
    return entries[:, 2::-1].copy()


def scene_counts():
    return np.frombuffer(read_file(SCENE), "<u2").reshape(-1, HEIGHT, WIDTH)


def gray(path):
    with Image.open(path) as image:
        return np.asarray(image)


class UnapplyCase(ScratchTestCase):
    scratch_prefix = "unapply-"

    def setUp(self):
        self.directory = self.scratch()
        write_file(os.path.join(self.directory, "official_palette_live.bin"), read_file(PALETTE))
        write_file(os.path.join(self.directory, "scene.raw"), read_file(SCENE))

    def apply(self, *args, to=None):
        """palette-apply on the sample scene: its PNGs, or its output."""
        extra = ["--to", to] if to else []
        status, out, err = run(["--size", "%dx%d" % (WIDTH, HEIGHT)] + list(args) + extra +
                               ["scene.raw"], self.directory, executable=harness.OPTIONS.apply)
        self.assertEqual(status, 0, err)
        return out

    def unapply(self, *args):
        status, out, err = run(list(args), self.directory)
        return status, out, err

    def path(self, name):
        return os.path.join(self.directory, name)


class ReadBackTests(UnapplyCase):
    def test_lossless_and_jpeg_pictures_read_back(self):
        self.apply("--range", "minmax")
        pictures = ["scene-%d.png" % n for n in (1, 2, 3)]
        palette = palette_rgb()
        rgb = [np.asarray(Image.open(self.path(name)).convert("RGB")) for name in pictures]
        # The truth: each pixel's entry, from the colour palette-apply gave it.
        lookup = {tuple(colour): entry for entry, colour in reversed(list(enumerate(palette)))}
        truth = [np.array([lookup[tuple(c)] for c in picture.reshape(-1, 3)]).reshape(
            HEIGHT, WIDTH) for picture in rgb]
        # The same pictures as JPEG (baseline and progressive) and as RGBA
        # and indexed PNG.
        Image.fromarray(rgb[0]).save(self.path("q90.jpg"), quality=90)
        Image.fromarray(rgb[1]).save(self.path("progressive.jpg"), quality=90, progressive=True)
        Image.fromarray(rgb[2]).convert("RGBA").save(self.path("rgba.png"))
        # Indexed, with the palette as the PNG's own.
        indexed = Image.fromarray(truth[2].astype(np.uint8), "P")
        indexed.putpalette(palette.ravel().tolist())
        indexed.save(self.path("indexed.png"))
        names = pictures + ["q90.jpg", "progressive.jpg", "rgba.png", "indexed.png"]
        status, out, err = self.unapply("--out-dir", ".", *names)
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), len(names), out)
        for line, name in zip(lines, names):
            self.assertRegex(line, r"^%s: \d+ of 20480 pixels matched, distance median "
                                   r"[\d.]+, 99th percentile [\d.]+; \d+ off the palette "
                                   r"\([\d.]+ %%\)$" % name)
        for index, name in enumerate(pictures):
            stem = name[:-4]
            np.testing.assert_array_equal(gray(self.path(stem + "-entries.png")), truth[index])
            self.assertFalse(gray(self.path(stem + "-mask.png")).any())
            self.assertFalse(gray(self.path(stem + "-distance.png")).any())
        for stem in ("rgba", "indexed"):
            np.testing.assert_array_equal(gray(self.path(stem + "-entries.png")), truth[2])
        for stem, index in (("q90", 0), ("progressive", 1)):
            entries = gray(self.path(stem + "-entries.png")).astype(int)
            self.assertGreater(np.mean(np.abs(entries - truth[index]) <= 3), 0.9, stem)
            # The distance picture: ten levels per CIEDE2000 unit from the
            # pixel's colour, as Pillow decodes it, to its entry's.
            decoded = np.asarray(Image.open(self.path(stem + ".jpg")).convert("RGB"))
            expected = deltaE_ciede2000(rgb2lab(decoded / 255.0),
                                        rgb2lab(palette[entries] / 255.0))
            levels = gray(self.path(stem + "-distance.png")).astype(int)
            close = np.abs(levels - np.minimum(255, np.round(10 * expected))) <= 1
            self.assertGreater(close.mean(), 0.999, stem)
            mask = gray(self.path(stem + "-mask.png"))
            self.assertTrue(set(np.unique(mask)) <= {0, 255})
            # Off the palette past 10, the default; the two CIELABs' last
            # digits may fall either side of it.
            clear = np.abs(expected - 10) > 0.05
            np.testing.assert_array_equal((mask == 255)[clear], (expected > 10)[clear])

    def test_scale_values_and_the_equalised_warning(self):
        for rule, equalised in (("minmax", False), ("plateau=50", True)):
            self.apply("--range", rule)
            status, out, err = self.unapply("--scale=-20:120", "scene-1.png")
            self.assertEqual(status, 0, err)
            self.assertEqual("look equalised" in out, equalised, out)
            entries = gray(self.path("scene-1-entries.png"))
            values = tifffile.imread(self.path("scene-1-values.tif"))
            self.assertEqual(values.dtype, np.float32)
            np.testing.assert_allclose(values, -20 + 140 * entries.astype(float) / 255, rtol=1e-6)
            # Pillow reads it too, as ImageJ and GIS programs do.
            with Image.open(self.path("scene-1-values.tif")) as image:
                self.assertEqual(image.mode, "F")

    def test_counts_lie_in_the_intervals_of_palette_apply_curves(self):
        counts = scene_counts()
        pictures = ["scene-%d.png" % n for n in (1, 2, 3)]
        for rule in ("minmax", "plateau=50"):
            self.apply("--range", rule, "--curves", "curves.csv")
            status, out, err = self.unapply("--curves", "curves.csv", *pictures)
            self.assertEqual(status, 0, err)
            for index, name in enumerate(pictures):
                stem = name[:-4]
                low = tifffile.imread(self.path(stem + "-values-low.tif"))
                high = tifffile.imread(self.path(stem + "-values-high.tif"))
                middle = tifffile.imread(self.path(stem + "-values.tif"))
                self.assertTrue(np.all((low <= counts[index]) & (counts[index] <= high)), rule)
                np.testing.assert_array_equal(middle, (low + high) / 2)
            # A curve file for fewer pictures than given is refused.
            status, _, err = self.unapply("--curves", "curves.csv", *(pictures * 2))
            self.assertEqual(status, 2)
            self.assertIn("holds 3 curves for 6 pictures", err)

    def test_off_palette_pixels_are_masked_and_have_no_value(self):
        self.apply("--range", "minmax")
        picture = np.asarray(Image.open(self.path("scene-2.png")).convert("RGB")).copy()
        picture[60:64, :] = (0, 255, 0)  # a line far from the palette
        Image.fromarray(picture).save(self.path("marked.png"))
        status, out, err = self.unapply("--scale", "0:255", "--method", "nearest", "marked.png")
        self.assertEqual(status, 0, err)
        self.assertIn("640 off the palette", out)
        mask = gray(self.path("marked-mask.png")) == 255
        self.assertTrue(mask[60:64].all())
        self.assertFalse(mask[:60].any() or mask[64:].any())
        values = tifffile.imread(self.path("marked-values.tif"))
        np.testing.assert_array_equal(np.isnan(values), mask)


class BadInputTests(UnapplyCase):
    def test_refused_with_one_line_and_nothing_written(self):
        self.apply("--range", "minmax")
        write_file(self.path("cut.jpg"), read_file(os.path.join(
            harness.OPTIONS.corpus, "truncated.jpg")))
        write_file(self.path("notes.txt"), b"not a picture\n")
        write_file(self.path("short.bin"), b"\0" * 1000)
        write_file(self.path("curves.csv"), b"1,2,3\n")
        os.mkdir(self.path("out"))
        cases = [
            ([], "no PICTURE given"),
            (["scene-1.png", "cut.jpg"], "cannot decode 'cut.jpg'"),
            (["notes.txt"], "neither a PNG nor a JPEG"),
            (["missing.png"], "cannot open 'missing.png'"),
            (["--palette", "short.bin", "scene-1.png"], "1024"),
            (["--method", "fast", "scene-1.png"], "--method 'fast'"),
            (["--off-palette", "0", "scene-1.png"], "--off-palette '0'"),
            (["--scale", "5", "scene-1.png"], "--scale '5'"),
            (["--scale", "3:3", "scene-1.png"], "--scale '3:3'"),
            (["--scale", "0:1", "--curves", "curves.csv", "scene-1.png"], "give one of them"),
            (["--curves", "curves.csv", "scene-1.png"], "holds 2 thresholds, not 255"),
            (["--out-dir", "nowhere", "scene-1.png"], "nowhere"),
            (["scene-1.png", "out/scene-1.png"], "two outputs would be"),
        ]
        for args, words in cases:
            before = directory_snapshot(self.directory)
            status, out, err = self.unapply(*args)
            self.assertEqual(status, 2, args)
            self.assertRegex(err, r"\Apalette-unapply: [^\n]+\n\Z")
            self.assertIn(words, err, args)
            self.assertEqual(directory_snapshot(self.directory), before, args)
        # An output that would replace an input.
        os.rename(self.path("scene-2.png"), self.path("scene-1-entries.png"))
        before = directory_snapshot(self.directory)
        status, _, err = self.unapply("scene-1.png", "scene-1-entries.png")
        self.assertEqual(status, 2, err)
        self.assertEqual(directory_snapshot(self.directory), before)


class CorpusTests(UnapplyCase):
    """Every file of fuzz/corpus/pictures read or refused: status 0 with
    outputs Pillow decodes, or 2 with one line and nothing written."""

    def test_corpus(self):
        folder = harness.OPTIONS.corpus
        names = sorted(os.listdir(folder))
        self.assertTrue(names)
        for name in names:
            write_file(self.path(name), read_file(os.path.join(folder, name)))
            before = directory_snapshot(self.directory)
            status, out, err = self.unapply(name)
            self.assertIn(status, (0, 2), name)
            if status == 2:
                self.assertRegex(err, r"\Apalette-unapply: [^\n]+\n\Z")
                self.assertEqual(directory_snapshot(self.directory), before, name)
                continue
            picture = Image.open(io.BytesIO(read_file(self.path(name))))
            for suffix in ("-entries.png", "-distance.png", "-mask.png"):
                output = Image.open(self.path(os.path.splitext(name)[0] + suffix))
                self.assertEqual(output.size, picture.size, name)
                self.assertEqual(output.mode, "L")
        # What the corpus holds on purpose: refused, with the reason.
        for name, words in (("huge.jpg", "60000x60000 pixels"), ("truncated.jpg", "decode"),
                            ("cmyk.jpg", "CMYK")):
            status, _, err = self.unapply(name)
            self.assertEqual(status, 2, name)
            self.assertIn(words, err, name)


class ExportSummaryTests(UnapplyCase):
    """palette-export's line on reading pictures back, against a
    brute-force search with scikit-image's CIEDE2000."""

    def test_read_back_line(self):
        k = np.arange(256)
        ramp = np.stack([k, np.clip(2 * k - 200, 0, 255), np.clip(120 - k, 0, 255)], 1)
        # Entries far apart in a steep helix: none alike.
        steep = np.stack([k, (k * 7) % 256, 255 - k], 1)
        repeated = ramp.copy()
        repeated[200:] = repeated[199]
        first, second = np.triu_indices(256, 9)
        verdicts = {}
        for name, rgb in (("simulated", palette_rgb()), ("ramp", ramp), ("steep", steep),
                          ("repeated", repeated)):
            data = np.zeros((256, 4), np.uint8)
            data[:, 0], data[:, 1], data[:, 2] = rgb[:, 2], rgb[:, 1], rgb[:, 0]
            write_file(self.path(name + ".bin"), data.tobytes())
            status, out, err = run(["--format", "csv", "--out-dir", ".", name + ".bin"],
                                   self.directory, executable=harness.OPTIONS.export)
            self.assertEqual(status, 0, err)
            line = [text for text in out.splitlines() if text.startswith("read back: ")]
            self.assertEqual(len(line), 1, out)
            lab = rgb2lab(rgb[None].astype(np.uint8) / 255.0)[0]
            distances = deltaE_ciede2000(lab[first], lab[second])
            closest = int(np.argmin(distances))
            self.assertIn("closest entries more than 8 apart %d and %d, CIEDE2000 %.2f; " % (
                first[closest], second[closest], distances[closest]), line[0])
            same = [(a, b) for a in range(256) for b in range(a + 1, 256)
                    if (rgb[a] == rgb[b]).all()]
            if same:
                self.assertIn("%d pairs of identical entries, first %d and %d: ambiguous" % (
                    len(same), *same[0]), line[0])
            elif distances[closest] < 3:
                self.assertIn("no identical entries; ambiguous under JPEG", line[0])
            else:
                self.assertIn("pictures read back unambiguously", line[0])
            verdicts[name] = "identical" if same else "jpeg" if distances[closest] < 3 else "clear"
        # Each kind of palette met.
        self.assertEqual(verdicts, {"simulated": "jpeg", "ramp": "jpeg", "steep": "clear",
                                    "repeated": "identical"})


def add_options(parser):
    parser.add_argument("--apply", required=True)
    parser.add_argument("--export", required=True)
    parser.add_argument("--corpus", required=True)


if __name__ == "__main__":
    harness.main(add_options)
