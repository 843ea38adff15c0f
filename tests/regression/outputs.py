#!/usr/bin/python3
"""The toolkit's outputs, byte for byte, against a manifest recorded from a
release: palette-apply, palette-export and palette-compare run over a
deterministic corpus, and the library through its Python module.

    outputs.py --bin DIR --library PATH --python-dir DIR --frames DIR
               (--record FILE | --check FILE) [--sim-sdk DIR] [--jobs N]

--bin holds the programs (palette-probe among them: the simulated camera's
default palette is captured with it, from the SDK in --sim-sdk, by default
BIN/../sim-sdk); --library is the thermpal shared library the module in
--python-dir loads; --frames the folder of real 640x512 16-bit frames.

Each case records what must not change: the exit status, standard output
(its SHA-256 where it carries frames) and the SHA-256 of every file the
run wrote, by name; for the module, the SHA-256 of the returned bytes and
the reprs of the numbers. Bad input records only the status and that
nothing was written, so that the messages may improve.

--record writes the manifest (JSON, sorted keys, one entry per case);
--check prints each case that differs and what differs, then a line
"N passed, N failed", and exits 1 on any failure.
"""
import argparse
import concurrent.futures
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np
from PIL import Image

# The modules imported below live in the sources: leave no bytecode there.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "hostile"))
from scene import make_scene  # noqa: E402
from hostile_tests import adam7_png, chunks, flipped  # noqa: E402
from toolkit_harness import read_file, write_file  # noqa: E402

# Paths in the cases are relative to a case's own directory, so that what
# the programs print does not depend on where the corpus lies.
CORPUS = os.path.join("..", "..", "corpus")
PALETTES = ("simulated", "smooth", "repeated")
SCENE_SIZE = (160, 128)
SCENE_FRAMES = 8
RAW_SIZE = (64, 48)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def fail(message):
    print("outputs.py: " + message, file=sys.stderr)
    sys.exit(2)


# The corpus

def synthetic_frames():
    """Gray frames by name: scenes of gradients, hot spots, noise, flat and
    one-value frames, odd sizes, at both depths. The same every run."""
    rng = np.random.default_rng(20240611)
    frames = {}

    y, x = np.mgrid[0:64, 0:96]
    frames["gradient16"] = (x * 65535 // 95 * 3 // 4 + y * 200).astype(np.uint16)
    y, x = np.mgrid[0:90, 0:120].astype(np.float64)
    spots = 7000 + rng.normal(0, 20, (90, 120))
    for cx, cy, peak, radius in ((30, 20, 7000, 4), (90, 60, 4000, 9), (60, 75, 2500, 2)):
        spots += peak * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * radius ** 2))
    frames["hotspots16"] = np.clip(np.rint(spots), 0, 65535).astype(np.uint16)
    frames["noise16"] = rng.integers(0, 65536, (60, 80), dtype=np.uint16)
    frames["flat16"] = (7400 + rng.integers(-2, 3, (30, 40))).astype(np.uint16)
    frames["onevalue16"] = np.full((17, 33), 12345, np.uint16)
    frames["cold16"] = rng.integers(0, 21, (24, 32), dtype=np.uint16)
    frames["hot16"] = rng.integers(65515, 65536, (24, 32), dtype=np.uint16)
    frames["tiny16"] = np.array([[40000]], np.uint16)
    frames["odd16"] = rng.integers(1000, 3000, (5, 3), dtype=np.uint16)
    frames["wide16"] = (np.arange(641, dtype=np.uint16)[np.newaxis, :] * 90 +
                        rng.integers(0, 50, (7, 641), dtype=np.uint16))

    y, x = np.mgrid[0:64, 0:96]
    frames["gradient8"] = (x * 255 // 95 * 3 // 4 + y).astype(np.uint8)
    frames["noise8"] = rng.integers(0, 256, (60, 80), dtype=np.uint8)
    frames["flat8"] = (100 + rng.integers(0, 2, (30, 40))).astype(np.uint8)
    frames["onevalue8"] = np.full((10, 20), 77, np.uint8)
    frames["tiny8"] = np.array([[200]], np.uint8)
    frames["odd8"] = rng.integers(0, 256, (5, 3), dtype=np.uint8)
    frames["wide8"] = rng.integers(40, 90, (7, 641), dtype=np.uint8)
    return frames


def pgm(frame, maximum, comment=b""):
    """A binary PGM written by hand: 16-bit samples big-endian, as the
    format defines."""
    height, width = frame.shape
    samples = frame.astype(">u2" if maximum > 255 else np.uint8).tobytes()
    return b"P5\n" + comment + b"%d %d\n%d\n" % (width, height, maximum) + samples


def palettes(simulated):
    """The palette files' bytes by name, and the rearranged copies the
    comparisons need."""
    k = np.arange(256, dtype=np.float64)
    smooth = np.zeros((256, 4), np.uint8)
    smooth[:, 0] = np.rint(255 * (1 - k / 255) ** 2)               # blue
    smooth[:, 1] = np.rint(127.5 - 127.5 * np.cos(np.pi * k / 255))  # green
    smooth[:, 2] = np.rint(255 * np.sqrt(k / 255))                  # red
    repeated = np.zeros((256, 4), np.uint8)
    steps = (np.arange(256) // 16) * 17                              # 16 runs of one entry
    repeated[:, 0], repeated[:, 1], repeated[:, 2] = 255 - steps, steps // 2, steps
    repeated[:, 3] = np.arange(256) % 7                              # a fourth byte not 0
    entries = np.frombuffer(simulated, np.uint8).reshape(256, 4)
    swapped = entries.copy()
    swapped[:, [0, 2]] = entries[:, [2, 0]]
    edited = entries.copy()
    edited[60:90, 0] = np.minimum(edited[60:90, 0].astype(int) + 1, 255)
    edited[141:160, 1] = np.maximum(edited[141:160, 1].astype(int) -
                                    3 * (np.arange(141, 160) - 140), 0)
    fourth = entries.copy()
    fourth[::5, 3] = 9
    return {
        "simulated.bin": simulated, "smooth.bin": smooth.tobytes(),
        "repeated.bin": repeated.tobytes(), "simulated-copy.bin": simulated,
        "reversed.bin": entries[::-1].tobytes(), "swapped.bin": swapped.tobytes(),
        "rotated-up.bin": np.roll(entries, 37, axis=0).tobytes(),
        "rotated-down.bin": np.roll(entries, -200, axis=0).tobytes(),
        "reversed-swapped.bin": swapped[::-1].tobytes(), "edited.bin": edited.tobytes(),
        "fourth-byte.bin": fourth.tobytes(), "short.pal": simulated[:1000],
    }


def capture_simulated_palette(bin_dir, sim_sdk, scratch):
    """The simulated camera's default palette, as the probe saves it."""
    sources = [os.path.join(bin_dir, "palette-probe")] + \
        [os.path.join(sim_sdk, name) for name in ("ThermalSDK.dll", "CoreSDKLib.dll")]
    for path in sources:
        if not os.path.isfile(path):
            fail("%s is missing: build the probe and the simulated SDK first" % path)
        shutil.copy2(path, scratch)
    status = subprocess.run(["./palette-probe"], cwd=scratch, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    saved = os.path.join(scratch, "official_palette_live.bin")
    if status != 0 or not os.path.isfile(saved):
        fail("the probe did not save the simulated camera's palette (status %d)" % status)
    return read_file(saved)


def write_corpus(corpus, frames, simulated):
    for name, data in palettes(simulated).items():
        write_file(os.path.join(corpus, name), data)
    for name, frame in frames.items():
        if not cv2.imwrite(os.path.join(corpus, name + ".png"), frame):
            fail("cannot write the corpus's " + name + ".png")
    # The same pixels through other writers: Pillow, an interlaced PNG, PGMs.
    Image.fromarray(frames["hotspots16"]).save(os.path.join(corpus, "hotspots16-pil.png"))
    Image.fromarray(frames["gradient8"]).save(os.path.join(corpus, "gradient8-pil.png"))
    write_file(os.path.join(corpus, "hotspots16-adam7.png"), adam7_png(frames["hotspots16"]))
    write_file(os.path.join(corpus, "noise16-p5.pgm"),
               pgm(frames["noise16"], 65535, b"# noise, 16-bit\n"))
    write_file(os.path.join(corpus, "gradient8-p5.pgm"), pgm(frames["gradient8"], 255))
    twelve_bit = (frames["gradient16"] >> 4).astype(np.uint16)
    write_file(os.path.join(corpus, "twelvebit.pgm"), pgm(twelve_bit, 4095))
    # Raw little-endian frames of RAW_SIZE: a clip of five (a hot spot
    # moving across) and a file of one.
    width, height = RAW_SIZE
    y, x = np.mgrid[0:height, 0:width]
    clip = [np.clip(6000 + 30 * y + 3000 * np.exp(-((x - 8 - 11 * n) ** 2 + (y - 20) ** 2) / 40),
                    0, 65535).astype("<u2") for n in range(5)]
    write_file(os.path.join(corpus, "clip.raw"), b"".join(f.tobytes() for f in clip))
    write_file(os.path.join(corpus, "single.BIN"), clip[2][::-1].tobytes())
    # The synthetic thermal scene, as PNG files and as a raw stream.
    scene = [make_scene(*SCENE_SIZE, frame=n, noise=300 if n % 2 else 0)
             for n in range(SCENE_FRAMES)]
    for n, frame in enumerate(scene, 1):
        cv2.imwrite(os.path.join(corpus, "scene-%04d.png" % n), frame)
    stream = b"".join(frame.astype("<u2").tobytes() for frame in scene)
    write_file(os.path.join(corpus, "scene.stream"), stream)
    write_file(os.path.join(corpus, "scene-cut.stream"), stream[:len(stream) * 5 // 8 - 99])
    # Bad input: a bit flipped in the pixel data, a file cut short.
    good = read_file(os.path.join(corpus, "noise16.png"))
    offset, _, length = next(c for c in chunks(good) if c[1] == b"IDAT")
    write_file(os.path.join(corpus, "damaged.png"), flipped(good, offset + 8 + length // 2, 3))
    write_file(os.path.join(corpus, "cut.png"), good[:len(good) - 20])
    return scene


SYNTHETIC16 = ["gradient16.png", "hotspots16.png", "hotspots16-pil.png", "hotspots16-adam7.png",
               "noise16.png", "noise16-p5.pgm", "flat16.png", "onevalue16.png", "cold16.png",
               "hot16.png", "tiny16.png", "odd16.png", "wide16.png", "twelvebit.pgm"]
SYNTHETIC8 = ["gradient8.png", "gradient8-pil.png", "gradient8-p5.pgm", "noise8.png", "flat8.png",
              "onevalue8.png", "tiny8.png", "odd8.png", "wide8.png"]
SCENE = ["scene-%04d.png" % n for n in range(1, SCENE_FRAMES + 1)]
RULES = [None, "minmax", "percentile", "percentile=2.5", "fixed=7000:12000", "histeq",
         "plateau=40"]


# The cases: (name, how to run it)

def in_corpus(names):
    return [os.path.join(CORPUS, name) for name in names]


def apply_cases(real_frames):
    """palette-apply's runs: (name, arguments, stdin file or None, kind),
    kind "files" (the wrote lines and the files), "stream" (standard output
    holds frames) or "refused" (status and nothing written only)."""
    cases = []

    def add(name, arguments, stdin=None, kind="files", palette="simulated", out_dir=True):
        palette_option = [] if palette is None else \
            ["--palette", os.path.join(CORPUS, palette + ".bin")]
        out_dir = ["--out-dir", "out"] if out_dir and kind != "stream" else []
        cases.append(("apply/" + name, palette_option + out_dir + arguments, stdin, kind))

    def rule_option(rule):
        return [] if rule is None else ["--range", rule]

    # Every rule over every synthetic frame, and over raw files of several
    # frames, with each palette in turn and 1 or 3 jobs.
    for index, rule in enumerate(RULES):
        label = rule or "default"
        palette = PALETTES[index % 3]
        jobs = ["--jobs", "1" if index % 2 else "3"]
        add("synthetic/" + label, rule_option(rule) + jobs +
            in_corpus(SYNTHETIC16 + SYNTHETIC8), palette=palette)
        add("raw/" + label, rule_option(rule) + jobs + ["--size", "%dx%d" % RAW_SIZE] +
            in_corpus(["clip.raw", "single.BIN"]), palette=palette)
    add("synthetic/rgba-order", ["--order", "rgba", "--range", "plateau=7"] +
        in_corpus(SYNTHETIC16 + SYNTHETIC8), palette="repeated")

    # The AGC over the scene's frames: damping, region, narrowest span.
    scene = in_corpus(SCENE)
    for rule in ("minmax", "percentile=2.5", "histeq", "plateau=300"):
        for damping in ("0", "0.8", "0.95"):
            jobs = "3" if damping == "0.8" else "1"
            add("scene/%s/damping-%s" % (rule, damping),
                ["--range", rule, "--damping", damping, "--jobs", jobs] + scene)
    add("scene/default", scene)
    add("scene/roi/minmax", ["--range", "minmax", "--roi", "20,16,100,80", "--jobs", "3"] + scene)
    add("scene/roi/plateau-damped", ["--range", "plateau=50", "--roi", "0,0,160,40",
                                     "--damping", "0.8", "--jobs", "2"] + scene, palette="smooth")
    add("scene/min-span/minmax-damped", ["--range", "minmax", "--min-span", "6000",
                                         "--damping", "0.95"] + scene)
    add("scene/min-span/percentile", ["--range", "percentile", "--min-span", "65535",
                                      "--jobs", "1"] + scene, palette="repeated")
    add("raw/roi-histeq", ["--range", "histeq", "--roi", "30,10,20,30", "--size", "64x48"] +
        in_corpus(["clip.raw"]))
    add("synthetic/min-span", ["--range", "minmax", "--min-span", "500"] +
        in_corpus(["flat16.png", "onevalue16.png", "cold16.png", "hot16.png", "flat8.png",
                   "tiny16.png"]))
    add("synthetic/min-span-percentile", ["--range", "percentile=10", "--min-span", "1"] +
        in_corpus(["flat16.png", "cold16.png", "hot16.png", "odd8.png"]), palette="smooth")

    # Frames to standard output, from files and from a stream.
    for index, to in enumerate(("rgb24", "bgr24", "bgra", "index")):
        rule = RULES[index + 1]
        add("to-%s/files" % to, ["--to", to, "--range", rule] +
            in_corpus(SYNTHETIC16[:6] + SYNTHETIC8[:3]), kind="stream",
            palette=PALETTES[index % 3])
        add("to-%s/stream" % to, ["--to", to, "--size", "%dx%d" % SCENE_SIZE,
                                  "--range", RULES[index + 3], "--damping", "0.8", "-"],
            stdin="scene.stream", kind="stream")
    add("to-rgb24/stream-default", ["--to", "rgb24", "--size", "%dx%d" % SCENE_SIZE,
                                    "--order", "rgba", "-"],
        stdin="scene.stream", kind="stream", palette="smooth")
    add("to-bgra/stream-cut-short", ["--to", "bgra", "--size", "%dx%d" % SCENE_SIZE, "-"],
        stdin="scene-cut.stream", kind="stream")

    # The real frames.
    real = [os.path.abspath(path) for path in real_frames]
    add("real/default-jobs-3", ["--jobs", "3"] + real)
    add("real/default-jobs-1", ["--jobs", "1"] + real)
    add("real/plateau-damped", ["--range", "plateau=300", "--damping", "0.95"] + real)
    add("real/percentile-roi-span", ["--range", "percentile=2.5", "--roi", "100,80,440,352",
                                     "--min-span", "500", "--jobs", "1"] + real)
    add("real/fixed-rgba", ["--range", "fixed=500:5000", "--order", "rgba", "--jobs", "2"] +
        real, palette="smooth")
    add("real/histeq-damped-index", ["--range", "histeq", "--damping", "0.8", "--to", "index"] +
        real, kind="stream")

    # The defaults: the palette and the outputs in the working directory.
    add("defaults", in_corpus(["scene-0001.png", "gradient8.png"]), palette=None, out_dir=False)

    # Bad input: the status, and nothing written.
    good = in_corpus(["noise8.png"])
    for name, arguments in (
            ("damaged-png", good + in_corpus(["damaged.png"])),
            ("cut-png", good + in_corpus(["cut.png"])),
            ("raw-wrong-size", ["--size", "63x48"] + in_corpus(["clip.raw"])),
            ("size-with-png", ["--size", "64x48"] + good),
            ("damping-1", ["--damping", "1"] + good),
            ("min-span-0", ["--min-span", "0"] + good),
            ("min-span-65536", ["--min-span", "65536"] + good),
            ("percentile-100", ["--range", "percentile=100"] + good),
            ("fixed-reversed", ["--range", "fixed=9:3"] + good),
            ("plateau-0", ["--range", "plateau=0"] + good),
            ("roi-outside", ["--roi", "60,40,10,10", "--size", "64x48"] +
             in_corpus(["clip.raw"])),
            ("jobs-0", ["--jobs", "0"] + good),
            ("to-unknown", ["--to", "yuv"] + good),
            ("stream-to-png", ["--size", "64x48", "-"])):
        add("refused/" + name, arguments, kind="refused")
    cases.append(("apply/refused/palette-size", ["--palette", os.path.join(CORPUS, "short.pal"),
                                                 "--out-dir", "out"] + good, None, "refused"))
    return cases


def export_cases():
    cases = []
    for palette in PALETTES:
        for order in ("bgra", "rgba"):
            cases.append(("export/%s/%s" % (palette, order),
                          ["--format", "all", "--order", order, "--out-dir", "out",
                           os.path.join(CORPUS, palette + ".bin")], None, "files"))
    cases.append(("export/simulated/default-formats",
                  ["--out-dir", "out", os.path.join(CORPUS, "simulated.bin")], None, "files"))
    return cases


COMPARED = [("same", "simulated", "simulated-copy", "bgra"),
            ("reversed", "simulated", "reversed", "bgra"),
            ("swapped", "simulated", "swapped", "bgra"),
            ("reversed-swapped", "simulated", "reversed-swapped", "bgra"),
            ("rotated-up", "simulated", "rotated-up", "bgra"),
            ("rotated-down", "simulated", "rotated-down", "bgra"),
            ("edited", "simulated", "edited", "bgra"),
            ("fourth-byte", "simulated", "fourth-byte", "bgra"),
            ("different", "smooth", "repeated", "bgra"),
            ("different-rgba", "smooth", "simulated", "rgba")]


def compare_cases():
    return [("compare/" + name, ["--order", order, "--out-dir", "out"] +
             in_corpus([a + ".bin", b + ".bin"]), None, "files") for name, a, b, order in COMPARED]


def snapshot(directory):
    """SHA-256 of every file below directory, by its path there."""
    found = {}
    for folder, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, directory)] = sha256(read_file(path))
    return found


def run_program(program, arguments, stdin, kind, work, corpus):
    os.makedirs(os.path.join(work, "out"))
    if os.path.basename(program) == "palette-apply" and "--palette" not in arguments:
        shutil.copy(os.path.join(corpus, "simulated.bin"),
                    os.path.join(work, "official_palette_live.bin"))
    before = snapshot(work)
    with open(os.path.join(corpus, stdin) if stdin else os.devnull, "rb") as given:
        completed = subprocess.run([program] + arguments, cwd=work, stdin=given,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    after = snapshot(work)
    written = {name: digest for name, digest in after.items() if before.get(name) != digest}
    result = {"status": completed.returncode}
    if kind == "refused":
        result["written"] = sorted(written)
        return result
    if kind == "stream":
        result["stdout_sha256"] = sha256(completed.stdout)
        result["stdout_bytes"] = len(completed.stdout)
    else:
        result["stdout"] = without_additions(os.path.basename(program),
                                             completed.stdout.decode("utf-8", "backslashreplace"))
    result["files"] = written
    return result


# Lines that later versions add to what a command prints, each a line of its
# own that 1.0.0 did not print; everything else stays byte for byte.
ADDED_LINES = {
    # 1.1: palette-export's summary says whether pictures read back.
    "palette-export": ("read back: ",),
}


def without_additions(program, text):
    added = ADDED_LINES.get(program, ())
    return "".join(line for line in text.splitlines(keepends=True)
                   if not line.startswith(added))


# The library, through the Python module

def library_cases(thermpal, frames, scene, corpus):
    """(name, function returning the case's result) for the module."""
    loaded = {name: thermpal.Palette.from_bytes(read_file(os.path.join(corpus, name + ".bin")))
              for name in PALETTES}
    cases = []

    def image_record(image):
        return {"shape": list(image.shape), "sha256": sha256(np.ascontiguousarray(image).tobytes())}

    def colour_every_format(frame, palette, **options):
        result = {}
        for format in thermpal.FORMATS:
            try:
                image, used = thermpal.colour(frame, palette, format=format, with_range=True,
                                              **options)
            except thermpal.Error as error:
                result[format] = {"error_status": error.status}
                continue
            result[format] = dict(image_record(image), used=repr(tuple(used)))
        return result

    strided = frames["hotspots16"][5:80, 7:110]
    chosen = {"scene16": scene[1], "gradient8": frames["gradient8"], "hotspots16-view": strided,
              "onevalue16": frames["onevalue16"], "tiny16": frames["tiny16"],
              "odd8": frames["odd8"], "noise16-big-endian": frames["noise16"].astype(">u2")}
    for index, (frame_name, frame) in enumerate(sorted(chosen.items())):
        for rule in ["auto", "direct"] + RULES[1:]:
            palette = loaded[PALETTES[index % 3]]
            cases.append(("library/colour/%s/%s" % (frame_name, rule),
                          lambda frame=frame, palette=palette, rule=rule:
                          colour_every_format(frame, palette, range=rule)))
    cases.append(("library/colour/scene16/roi-min-span",
                  lambda: colour_every_format(scene[3], loaded["smooth"], range="percentile=1",
                                              roi=(10, 20, 60, 50), min_span=3000)))

    def into_larger_picture():
        picture = np.full((140, 200, 4), 17, np.uint8)
        used = thermpal.colour(scene[2], loaded["simulated"], format="bgra", range="histeq",
                               out=picture[5:133, 20:180], with_range=True)[1]
        return dict(image_record(picture), used=repr(tuple(used)))

    cases.append(("library/colour/into-larger-picture", into_larger_picture))

    def sequence(palette, frames_given, **options):
        video = thermpal.Sequence(palette, **options)
        records = []
        for format, frame in zip(["rgb", "bgra", "index", "bgr", "rgba"] * 4, frames_given):
            image, used = video.colour(frame, format=format, with_range=True)
            records.append(dict(image_record(image), used=repr(tuple(used))))
        video.reset()
        image, used = video.colour(frames_given[-1], with_range=True)
        records.append(dict(image_record(image), used=repr(tuple(used)), after_reset=True))
        return {"frames": records}

    reals = [scene[n] for n in range(SCENE_FRAMES)]
    eights = [(frame >> 5).astype(np.uint8) for frame in reals]
    for rule, damping, roi, min_span in (("minmax", 0.8, None, 0),
                                         ("percentile=2.5", 0.95, None, 0),
                                         ("histeq", 0.8, None, 0),
                                         ("plateau=300", 0.5, (20, 16, 100, 80), 0),
                                         ("minmax", 0.9, (0, 0, 80, 64), 4000),
                                         ("fixed=7000:9000", 0.8, None, 0),
                                         ("auto", 0.0, None, 0)):
        label = "%s-damping-%s-roi-%s-span-%d" % (rule, damping, roi is not None, min_span)
        cases.append(("library/sequence/16-bit/" + label,
                      lambda rule=rule, damping=damping, roi=roi, min_span=min_span:
                      sequence(loaded["simulated"], reals, range=rule, damping=damping, roi=roi,
                               min_span=min_span)))
    cases.append(("library/sequence/8-bit/histeq-damping-0.8",
                  lambda: sequence(loaded["repeated"], eights, range="histeq", damping=0.8)))

    def exports(name, order):
        palette = thermpal.Palette.from_bytes(read_file(os.path.join(corpus, name + ".bin")),
                                              order=order)
        result = {"colours": sha256(palette.colours.tobytes()),
                  "bytes": sha256(palette.bytes())}
        for format in thermpal.EXPORT_FORMATS:
            result[format] = sha256(palette.export(format, name="regression " + name))
        result["unnamed swatch-png"] = sha256(palette.export("swatch-png"))
        return result

    for name in PALETTES:
        for order in ("bgra", "rgba"):
            cases.append(("library/export/%s/%s" % (name, order),
                          lambda name=name, order=order: exports(name, order)))

    def comparison(a, b, order):
        first, second = (thermpal.Palette.from_bytes(read_file(os.path.join(corpus, x + ".bin")),
                                                     order=order) for x in (a, b))
        result = thermpal.compare(first, second)._asdict()
        delta_e = result.pop("delta_e")
        record = {field: repr(value) for field, value in result.items()}
        record["delta_e"] = [repr(float(value)) for value in delta_e]
        return record

    for name, a, b, order in COMPARED:
        cases.append(("library/compare/" + name,
                      lambda a=a, b=b, order=order: comparison(a, b, order)))
    # Minor versions add to 1.0.0; what must not change is the major one.
    cases.append(("library/version",
                  lambda: {"version": repr(thermpal.library_version().split(".")[0])}))
    return cases


# Record and check

def differences(recorded, found, where=""):
    """What differs between two results, as short phrases."""
    if isinstance(recorded, dict) and isinstance(found, dict):
        said = []
        for key in sorted(set(recorded) | set(found)):
            place = "%s[%s]" % (where, key) if where else key
            if key not in found:
                said.append(place + " missing")
            elif key not in recorded:
                said.append(place + " not recorded")
            else:
                said += differences(recorded[key], found[key], place)
        return said
    if isinstance(recorded, list) and isinstance(found, list) and len(recorded) == len(found):
        said = []
        for index, (a, b) in enumerate(zip(recorded, found)):
            said += differences(a, b, "%s[%d]" % (where, index))
        return said
    if recorded != found:
        if isinstance(recorded, str) and isinstance(found, str) and "\n" in recorded + found:
            was, now = recorded.split("\n"), found.split("\n")
            line = next((n for n, (a, b) in enumerate(zip(was, now)) if a != b),
                        min(len(was), len(now)))
            return ["%s differs from line %d: %r, now %r" % (
                where, line + 1, was[line] if line < len(was) else "(ended)",
                now[line] if line < len(now) else "(ended)")]
        if isinstance(recorded, (dict, list)) or isinstance(found, (dict, list)) or \
                len(repr(recorded)) > 60:
            return ["%s differs" % where]
        return ["%s: %r, now %r" % (where, recorded, found)]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="the programs' folder")
    parser.add_argument("--library", required=True, help="the thermpal shared library")
    parser.add_argument("--python-dir", required=True, help="the folder holding thermpal/")
    parser.add_argument("--frames", required=True, help="the real frames' folder")
    parser.add_argument("--sim-sdk", help="the simulated SDK's folder (BIN/../sim-sdk)")
    parser.add_argument("--jobs", type=int, default=2, help="cases run at once (2)")
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--record", metavar="FILE")
    action.add_argument("--check", metavar="FILE")
    options = parser.parse_args()

    bin_dir = os.path.abspath(options.bin)
    sim_sdk = os.path.abspath(options.sim_sdk or os.path.join(bin_dir, "..", "sim-sdk"))
    real_frames = sorted(glob.glob(os.path.join(options.frames, "*.png")))
    if not os.path.isdir(options.frames) or not real_frames:
        fail("the real frames' folder %s is missing or holds no PNG frames; it is the "
             "shared data's thermal-video folder, which CI provides" % options.frames)
    for program in ("palette-apply", "palette-export", "palette-compare"):
        if not os.path.isfile(os.path.join(bin_dir, program)):
            fail("%s is missing from %s" % (program, bin_dir))
    if not os.path.isfile(options.library):
        fail("the library %s is missing" % options.library)
    recorded = None
    if options.check:
        with open(options.check, encoding="utf-8") as file:
            recorded = json.load(file)

    os.environ["THERMPAL_LIBRARY"] = os.path.abspath(options.library)
    sys.path.insert(0, os.path.abspath(options.python_dir))
    import thermpal

    root = tempfile.mkdtemp(prefix="regression-outputs-")
    try:
        corpus = os.path.join(root, "corpus")
        probe = os.path.join(root, "probe")
        os.makedirs(corpus)
        os.makedirs(probe)
        simulated = capture_simulated_palette(bin_dir, sim_sdk, probe)
        frames = synthetic_frames()
        scene = write_corpus(corpus, frames, simulated)

        jobs = [("palette/simulated", lambda: {"sha256": sha256(simulated)})]
        for program, cases in (("palette-apply", apply_cases(real_frames)),
                               ("palette-export", export_cases()),
                               ("palette-compare", compare_cases())):
            for name, arguments, stdin, kind in cases:
                work = os.path.join(root, "cases", name.replace("/", "_"))
                jobs.append((name, lambda program=program, arguments=arguments, stdin=stdin,
                             kind=kind, work=work:
                             run_program(os.path.join(bin_dir, program), arguments, stdin,
                                         kind, work, corpus)))
        jobs += library_cases(thermpal, frames, scene, corpus)
        names = [name for name, _ in jobs]
        assert len(names) == len(set(names)), "two cases of one name"
        with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
            futures = {name: pool.submit(function) for name, function in jobs}
            results = {name: future.result() for name, future in futures.items()}
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if options.record:
        with open(options.record, "w", encoding="utf-8") as file:
            json.dump(results, file, sort_keys=True, indent=1)
            file.write("\n")
        print("recorded %d cases in %s" % (len(results), options.record))
        return 0
    passed = failed = 0
    for name in sorted(set(recorded) | set(results)):
        if name not in results:
            said = ["recorded, but no longer run"]
        elif name not in recorded:
            said = ["not in the manifest"]
        else:
            said = differences(recorded[name], results[name])
        if said:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(said)))
        else:
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
