#!/usr/bin/python3
"""How well coloured pictures read back to palette entries, and how fast.

The 50 real frames are coloured by palette-apply under minmax and plateau
with three palettes: the simulated camera's (samples/simulated-camera.bin,
what palette-probe captures from simsdk), an iron-like one (matplotlib's
"inferno", van der Walt and Smith's published 256-entry table) and a
rainbow-like one (matplotlib's "turbo", Mikhailov's published 256-entry
table). Each picture is saved losslessly and as JPEG at quality 95, 85 and
75 with 4:2:0 chroma (Pillow over libjpeg-turbo, its defaults), read back,
and given to the library's two methods, curve and nearest, in the same run.

Prints, per palette, rule and quality: the mean absolute entry error, the
share of pixels within +-3 entries, the exact share; overlays (text, a
scale bar and a crosshair in a colour far from the palette) flagged and
the other pixels flagged; the counts recovered through the curves; and the
speed of one thread on 640 x 512 JPEG pictures against a Python job that
finds the nearest colour in CIELAB with scipy's cKDTree.

Usage: bench/unapply_accuracy.py --build-dir DIR [--frames DIR] [--count N]
"""
import argparse
import ctypes
import io
import os
import subprocess
import sys
import tempfile
import time

import numpy
from matplotlib import colormaps
from PIL import Image, ImageDraw
from scipy.spatial import cKDTree
from skimage.color import deltaE_ciede2000, rgb2lab

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FRAMES = os.path.join(SOURCE_DIR, "..", "shared", "data", "thermal-video")
QUALITIES = (None, 95, 85, 75)
GOALS = {None: (0.0, 100.0), 95: (0.6, 99.0), 85: (0.9, 98.0), 75: (1.2, 97.0)}
RULES = ("minmax", "plateau=300")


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


def load_library(build_dir):
    library = ctypes.CDLL(os.path.join(build_dir, "lib", "libthermpal.so.1"))
    library.thermpal_last_error.restype = ctypes.c_char_p
    return library


def check(library, status):
    if status != 0:
        sys.exit("thermpal: %s" % library.thermpal_last_error().decode())


def palette_bytes(rgb):
    """Entries as the probe saves them: blue, green, red, 0."""
    data = numpy.zeros((256, 4), numpy.uint8)
    data[:, 0], data[:, 1], data[:, 2] = rgb[:, 2], rgb[:, 1], rgb[:, 0]
    return data.tobytes()


def palettes():
    with open(os.path.join(SOURCE_DIR, "samples", "simulated-camera.bin"), "rb") as f:
        simulated = f.read()
    made = {"simulated": simulated}
    for name, colormap in (("iron-like", "inferno"), ("rainbow-like", "turbo")):
        table = colormaps[colormap](numpy.arange(256) / 255.0)[:, :3]
        made[name] = palette_bytes(numpy.round(table * 255).astype(numpy.uint8))
    return made


def palette_rgb(data):
    entries = numpy.frombuffer(data, numpy.uint8).reshape(256, 4)
    return entries[:, 2::-1].copy()


class Uncolourer:
    def __init__(self, library, palette_data, method, off_palette=0.0):
        self.library = library
        palette = ctypes.c_void_p()
        check(library, library.thermpal_palette_from_bytes(palette_data, 1024, 0,
                                                           ctypes.byref(palette)))
        options = UncolourOptions(ctypes.sizeof(UncolourOptions), method, off_palette)
        self.handle = ctypes.c_void_p()
        started = time.perf_counter()
        check(library, library.thermpal_uncolourer_new(palette, ctypes.byref(options),
                                                       ctypes.byref(self.handle)))
        self.build_seconds = time.perf_counter() - started
        library.thermpal_palette_free(palette)

    def __call__(self, rgb, outputs=None):
        """The entries, distances and mask of a picture; into outputs (three
        arrays of the picture's size) when given, as the timing does."""
        height, width = rgb.shape[:2]
        rgb = numpy.ascontiguousarray(rgb)
        entries, distances, mask = outputs or (numpy.empty((height, width), numpy.uint8),
                                               numpy.empty((height, width), numpy.float32),
                                               numpy.empty((height, width), numpy.uint8))
        picture = Picture(rgb.ctypes.data, width, height, width * 3, 1)
        planes = [Plane(array.ctypes.data, array.nbytes, array.strides[0])
                  for array in (entries, distances, mask)]
        check(self.library, self.library.thermpal_uncolour(
            self.handle, ctypes.byref(picture), *[ctypes.byref(plane) for plane in planes]))
        return entries, distances, mask.astype(bool)

    def close(self):
        self.library.thermpal_uncolourer_free(self.handle)


def colour_frames(apply, palette_path, rule, frames):
    """The frames coloured by palette-apply: RGB pictures and their entries."""
    outputs = []
    for to, channels in (("rgb24", 3), ("index", 1)):
        run = subprocess.run([apply, "--palette", palette_path, "--range", rule, "--to", to,
                              "--jobs", "2"] + frames, stdout=subprocess.PIPE, check=True)
        height, width = 512, 640
        outputs.append(numpy.frombuffer(run.stdout, numpy.uint8).reshape(
            len(frames), height, width, channels))
    return outputs[0], outputs[1][..., 0]


def jpeg_bytes(rgb, quality):
    buffer = io.BytesIO()
    Image.fromarray(rgb).save(buffer, "JPEG", quality=quality, subsampling=2)
    return buffer.getvalue()


def jpeg_round_trip(rgb, quality):
    if quality is None:
        return rgb
    return numpy.asarray(Image.open(io.BytesIO(jpeg_bytes(rgb, quality))).convert("RGB"))


def overlaid(rgb, colour):
    """The picture with text, a scale bar and a crosshair drawn in colour,
    and where they are."""
    image = Image.fromarray(rgb)
    marks = Image.new("L", image.size, 0)
    for target in (image, marks):
        draw = ImageDraw.Draw(target)
        fill = colour if target is image else 255
        height, width = rgb.shape[:2]
        draw.text((20, 20), "34.7 C  max 41.2 C", fill=fill)
        draw.text((20, height - 40), "2026-12-13 14:02  E=0.95", fill=fill)
        draw.rectangle((width - 40, 60, width - 24, height - 60), outline=fill, width=2)
        for tick in range(60, height - 60, 48):
            draw.line((width - 48, tick, width - 40, tick), fill=fill, width=2)
        draw.line((width // 2 - 24, height // 2, width // 2 + 24, height // 2), fill=fill,
                  width=2)
        draw.line((width // 2, height // 2 - 24, width // 2, height // 2 + 24), fill=fill,
                  width=2)
    return numpy.asarray(image).copy(), numpy.asarray(marks) > 0


def far_colour(rgb_palette):
    """Of a few plain colours, the one farthest from the palette."""
    candidates = numpy.array([[255, 255, 255], [0, 0, 0], [0, 255, 0], [255, 0, 255],
                              [0, 255, 255], [255, 255, 0], [128, 128, 128]], numpy.uint8)
    palette_lab = rgb2lab(rgb_palette[None] / 255.0)[0]
    lab = rgb2lab(candidates[None] / 255.0)[0]
    nearest = [deltaE_ciede2000(numpy.repeat(c[None], 256, 0), palette_lab).min() for c in lab]
    return tuple(int(v) for v in candidates[int(numpy.argmax(nearest))])


def touched_blocks(marks):
    """Every pixel of the 16 x 16 blocks an overlay touches."""
    height, width = marks.shape
    blocks = marks.reshape(height // 16, 16, width // 16, 16).any(axis=(1, 3))
    return numpy.repeat(numpy.repeat(blocks, 16, 0), 16, 1)


def kdtree_job(rgb_palette, pictures):
    """The Python job: each picture's colours to CIELAB, the nearest entry
    by cKDTree."""
    tree = cKDTree(rgb2lab(rgb_palette[None] / 255.0)[0])
    results = []
    for rgb in pictures:
        lab = rgb2lab(rgb / 255.0).reshape(-1, 3)
        results.append(tree.query(lab)[1].astype(numpy.uint8).reshape(rgb.shape[:2]))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--frames", default=FRAMES)
    parser.add_argument("--count", type=int, default=50)
    parser.add_argument("--speed-only", action="store_true",
                        help="only the speed figures, on the simulated palette's pictures")
    arguments = parser.parse_args()
    library = load_library(arguments.build_dir)
    apply = os.path.join(arguments.build_dir, "bin", "palette-apply")
    frames = sorted(os.path.join(arguments.frames, name)
                    for name in os.listdir(arguments.frames) if name.endswith(".png"))
    frames = frames[:arguments.count]
    print("%d frames from %s" % (len(frames), os.path.abspath(arguments.frames)))
    failures = []
    speed_pictures = None
    with tempfile.TemporaryDirectory() as scratch:
        for name, data in palettes().items():
            if arguments.speed_only:
                palette_path = os.path.join(scratch, name + ".bin")
                with open(palette_path, "wb") as f:
                    f.write(data)
                pictures, _ = colour_frames(apply, palette_path, "minmax", frames)
                speed_pictures = (data, pictures, [jpeg_round_trip(p, 75) for p in pictures])
                break
            palette_path = os.path.join(scratch, name + ".bin")
            with open(palette_path, "wb") as f:
                f.write(data)
            rgb_palette = palette_rgb(data)
            overlay_colour = far_colour(rgb_palette)
            methods = {method: Uncolourer(library, data, code)
                       for method, code in (("curve", 0), ("nearest", 1))}
            print("\n%s palette: table built in %.0f ms (curve), %.0f ms (nearest); overlays "
                  "in %s" % (name, 1000 * methods["curve"].build_seconds,
                             1000 * methods["nearest"].build_seconds, overlay_colour))
            for rule in RULES:
                pictures, truth = colour_frames(apply, palette_path, rule, frames)
                for quality in QUALITIES:
                    read = [jpeg_round_trip(picture, quality) for picture in pictures]
                    if quality == 75 and name == "simulated" and rule == "minmax":
                        speed_pictures = (data, pictures, read)
                    figures = {}
                    for method, uncolour in methods.items():
                        errors = numpy.concatenate([
                            numpy.abs(uncolour(picture)[0].astype(int) - expected).ravel()
                            for picture, expected in zip(read, truth)])
                        figures[method] = (errors.mean(), 100 * (errors <= 3).mean(),
                                           100 * (errors == 0).mean())
                    goal_error, goal_within = GOALS[quality]
                    met = (figures["curve"][2] == 100.0 if quality is None else
                           figures["curve"][0] <= goal_error and
                           figures["curve"][1] >= goal_within)
                    label = "lossless" if quality is None else "JPEG q%d" % quality
                    print("  %-12s %-9s curve: error %.3f, %.2f %% within 3, %.2f %% exact | "
                          "nearest: error %.3f, %.2f %% within 3, %.2f %% exact  %s" % (
                              rule, label, *figures["curve"], *figures["nearest"],
                              "met" if met else "NOT MET"))
                    if not met:
                        failures.append("%s %s %s" % (name, rule, label))
                # Overlays on every fifth frame.
                for quality in (None, 85):
                    flagged = other = overlay_pixels = other_pixels = 0
                    for picture in pictures[::5]:
                        drawn, marks = overlaid(picture, overlay_colour)
                        read = jpeg_round_trip(drawn, quality)
                        mask = methods["curve"](read)[2]
                        outside = ~marks if quality is None else ~touched_blocks(marks)
                        flagged += (mask & marks).sum()
                        overlay_pixels += marks.sum()
                        other += (mask & outside).sum()
                        other_pixels += outside.sum()
                    shares = (100 * flagged / overlay_pixels, 100 * other / other_pixels)
                    met = shares[0] >= 99 and shares[1] <= 0.5
                    print("  %-12s overlays %s: %.2f %% flagged, %.3f %% of the other pixels  "
                          "%s" % (rule, "lossless" if quality is None else "JPEG q85",
                                  *shares, "met" if met else "NOT MET"))
                    if not met:
                        failures.append("%s %s overlays" % (name, rule))
            for uncolour in methods.values():
                uncolour.close()
        data, originals, read = speed_pictures
        print("\nspeed, one thread, %d JPEG pictures of 640 x 512 (q75):" % len(read))
        timings = {}
        for method, code in (("curve", 0), ("nearest", 1)):
            uncolour = Uncolourer(library, data, code)
            started = time.perf_counter()
            uncolour(read[0])
            first = time.perf_counter() - started
            started = time.perf_counter()
            # Into the same arrays picture after picture, as a program that
            # reads a video back would: the library's call alone is timed.
            outputs = (numpy.empty((512, 640), numpy.uint8),
                       numpy.empty((512, 640), numpy.float32),
                       numpy.empty((512, 640), numpy.uint8))
            results = []
            for picture in read:
                uncolour(picture, outputs)
                results.append(outputs[0].copy())
            timings[method] = (time.perf_counter() - started) / len(read)
            if method == "nearest":
                nearest_results = results
            print("  %-8s table %.0f ms, first picture %.1f ms, then %.2f ms a picture, "
                  "%.0f pictures/s" % (method, 1000 * uncolour.build_seconds, 1000 * first,
                                       1000 * timings[method], 1 / timings[method]))
            uncolour.close()
        started = time.perf_counter()
        kdtree = kdtree_job(palette_rgb(data), read)
        kdtree_seconds = (time.perf_counter() - started) / len(read)
        same = numpy.mean([numpy.mean(a == b) for a, b in zip(kdtree, nearest_results)])
        # The command as a whole, the JPEG files' decoding and the outputs'
        # encoding and saving included.
        jpegs = []
        for index, picture in enumerate(originals):
            jpegs.append(os.path.join(scratch, "speed-%02d.jpg" % index))
            with open(jpegs[-1], "wb") as f:
                f.write(jpeg_bytes(picture, 75))
        palette_path = os.path.join(scratch, "speed.bin")
        with open(palette_path, "wb") as f:
            f.write(data)
        os.mkdir(os.path.join(scratch, "speed-out"))
        command_seconds = {}
        for method in ("curve", "nearest"):
            command = [os.path.join(arguments.build_dir, "bin", "palette-unapply"), "--palette",
                       palette_path, "--method", method, "--out-dir",
                       os.path.join(scratch, "speed-out")] + jpegs
            started = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            command_seconds[method] = (time.perf_counter() - started) / len(jpegs)
        print("  cKDTree job %.1f ms a picture: curve %.0f x, nearest %.0f x faster; nearest "
              "gives the job's entry on %.5f %% of pixels" % (
                  1000 * kdtree_seconds, kdtree_seconds / timings["curve"],
                  kdtree_seconds / timings["nearest"], 100 * same))
        print("  palette-unapply, the JPEG files read and decoded, the three pictures encoded "
              "and saved: %.1f ms a picture (curve), %.1f ms (nearest)" % (
                  1000 * command_seconds["curve"], 1000 * command_seconds["nearest"]))
        for method, seconds in timings.items():
            if 1 / seconds < 200 or kdtree_seconds / seconds < 20:
                failures.append("speed of %s" % method)
    print("\ngoals not met: %s" % (", ".join(failures) if failures else "none"))


if __name__ == "__main__":
    main()
