#!/usr/bin/python3
"""The AGC's quality, measured: palette-apply colours sequences as raw
streams (--to index, --curves), and the figures of its six goals are
printed for the real frames and for synthetic sequences made for each
property. Every figure is printed, met or not.

    agc_quality.py --apply PALETTE-APPLY --frames DIR [--colour-bench COLOUR-BENCH]

1. Steady: a static scene of about 300 counts, fresh noise of sigma 8 each
   frame: once settled, how far the curve moves from frame to frame, as the
   RMS over the scene's pixels of each value's entry change.
2. Settling: a hot object enters a static scene; the time until the curve
   stays within 5 % of its new steady state, at 9, 30 and 60 frames per
   second, measured twice: by the mean entry of the frame's pixels, and by
   the RMS distance in counts of its thresholds to the last frame's (whole
   counts, whose rounding holds the last per cent); and its overshoot (the
   most any threshold passes its steady state, in counts).
3. No collapse: targets 3 sigma above a uniform background, filling 0.01 %
   and 0.9 % of the frame: the entries between target and background.
4. Gain held: a uniform scene with noise of sigma 8: the output's standard
   deviation in entries, against max gain x sigma.
5. Invertible: the share of pixels whose entry the saved thresholds give
   back, for every rule, on the 50 real frames.
6. Speed: colour-bench's ratios (it runs OpenCV's CLAHE beside the AGC).

Needs numpy and OpenCV (python3-numpy, python3-opencv).
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

WIDTH, HEIGHT = 640, 512
SIGMA = 8
TIME_CONSTANT = 0.5
MAX_GAIN = 2.0

# The new AGC: plateau, 0.1 % tails, the gain held, and damping as a time
# constant. (Spreading the clipped counts evenly or blending in the linear
# curve ties the curve to the frame's extremes, which noise moves: with
# --plateau-mode even --linear-percent 10 the static scene's curve moved
# 0.23 entries RMS from frame to frame, against 0.05 without.)
NEW_AGC = ["--range", "plateau=300", "--tail-low", "0.1", "--tail-high", "0.1",
           "--max-gain", str(MAX_GAIN)]
DETAIL = ["--dde-gain", "0.4", "--dde-headroom", "16"]


def configurations(fps):
    timed = ["--time-constant", str(TIME_CONSTANT), "--fps", str(fps)]
    return [
        ("minmax", ["--range", "minmax"]),
        ("plateau=300", ["--range", "plateau=300"]),
        ("histeq", ["--range", "histeq"]),
        ("minmax, damping 0.9", ["--range", "minmax", "--damping", "0.9"]),
        ("plateau=300, damping 0.9", ["--range", "plateau=300", "--damping", "0.9"]),
        ("new AGC, time constant 0.5 s", NEW_AGC + timed),
        ("new AGC with DDE", NEW_AGC + timed + DETAIL),
    ]


def colour(apply, args, frames, scratch):
    """(entries of every frame, thresholds of every frame) from palette-apply."""
    height, width = frames[0].shape
    curves = os.path.join(scratch, "curves.csv")
    stream = b"".join(frame.astype("<u2").tobytes() for frame in frames)
    done = subprocess.run([apply, "--palette", os.path.join(scratch, "palette.bin"),
                           "--size", "%dx%d" % (width, height), "--to", "index",
                           "--curves", curves, "--jobs", "1"] + args + ["-"],
                          input=stream, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False)
    if done.returncode != 0:
        sys.exit("palette-apply %s: %s" % (" ".join(args), done.stderr.decode()))
    entries = np.frombuffer(done.stdout, np.uint8).reshape(len(frames), height, width)
    with open(curves) as file:
        rows = [line.split(",") for line in file.read().splitlines()[1:]]
    thresholds = np.array([[int(field) for field in row[1:]] for row in rows], np.int64)
    return entries, thresholds


def curve_entries(thresholds, values):
    """Each value's entry under a curve: the thresholds at or below it."""
    return np.searchsorted(thresholds, values, side="right")


def squeezed(frame, span):
    """The frame's values moved to 20,000 and squeezed to span counts."""
    low, high = float(frame.min()), float(frame.max())
    return np.rint(20000 + (frame - low) * span / (high - low)).astype(np.int64)


def noisy(clean, rng):
    return np.clip(clean + np.rint(rng.normal(0, SIGMA, clean.shape)), 0, 65535).astype(np.uint16)


def steady(apply, real, scratch, fps=30):
    print("\n1. Steady: a real frame squeezed to 300 counts, fresh noise sigma %d, %d fps"
          % (SIGMA, fps))
    print("   goal: once settled, under 0.1 entry RMS from frame to frame")
    rng = np.random.default_rng(1)
    clean = squeezed(real[0].astype(np.float64), 300)
    frames = [noisy(clean, rng) for _ in range(150)]
    values = clean.ravel()
    for name, args in configurations(fps):
        _, thresholds = colour(apply, args, frames, scratch)
        entries = [curve_entries(row, values) for row in thresholds[90:]]
        moves = [math.sqrt(np.mean((b - a).astype(np.float64) ** 2))
                 for a, b in zip(entries, entries[1:])]
        print("   %-30s %.3f entries RMS (frames 91-150)" % (name, float(np.mean(moves))))
    print("   on the 50 real frames as they come (a scene that moves):")
    for name, args in configurations(fps):
        _, thresholds = colour(apply, args, real, scratch)
        moves = []
        for index in range(1, len(real)):
            values = real[index].ravel()
            before = curve_entries(thresholds[index - 1], values)
            after = curve_entries(thresholds[index], values)
            moves.append(math.sqrt(np.mean((after - before).astype(np.float64) ** 2)))
        print("   %-30s %.3f entries RMS" % (name, float(np.mean(moves))))


def settling(apply, real, scratch):
    documented = math.log(20) * TIME_CONSTANT
    print("\n2. Settling: a hot object (200 x 160, 3,000 counts above the hottest) enters "
          "a real frame")
    print("   goal: within 5 %% of the new steady state in the documented %.2f s "
          "(ln 20 x %.1f s) +-10 %%, at every rate, no overshoot" % (documented, TIME_CONSTANT))
    clean = real[0].astype(np.int64)
    hot = clean.copy()
    hot[100:260, 200:400] = int(clean.max()) + 3000
    for fps in (9, 30, 60):
        before, after = int(3 * fps), int(6 * fps)
        frames = [clean.astype(np.uint16)] * before + [hot.astype(np.uint16)] * after
        for name, args in configurations(fps):
            if "damping" not in name and "time constant" not in name and "DDE" not in name:
                continue
            _, thresholds = colour(apply, args, frames, scratch)
            # The curve's own distance: its thresholds' RMS distance in
            # counts, over the entries whose thresholds lie inside the
            # values (entries' own distances are whole numbers, whose
            # rounding hides the last few per cent).
            final = thresholds[-1].astype(np.float64)
            start = thresholds[before - 1].astype(np.float64)
            inside = (thresholds[before - 1:] < 65536).all(axis=0)
            direction = np.sign(start - final)[inside]
            distance = []
            overshoot = 0.0
            for row in thresholds[before - 1:]:
                now = row.astype(np.float64)[inside]
                distance.append(math.sqrt(np.mean((now - final[inside]) ** 2)))
                overshoot = max(overshoot, float(np.max(np.maximum(0, -(now - final[inside])
                                                                   * direction))))
            distance = np.array(distance)
            # And the picture's: the mean entry of the frame's pixels (whose
            # rounding averages out over the pixels) against its last.
            values = hot.ravel()
            means = np.array([curve_entries(row, values).mean()
                              for row in thresholds[before - 1:]])
            picture = np.abs(means - means[-1])

            def settled(series):
                outside = np.nonzero(series > 0.05 * series[0])[0]
                return int(outside[-1]) + 1 if outside.size else 0
            curve_frames, picture_frames = settled(distance), settled(picture)
            print("   %2d fps %-30s settled in %.2f s (%d frames) by the mean entry, "
                  "%.2f s (%d frames) by the thresholds; overshoot %.0f counts"
                  % (fps, name, picture_frames / fps, picture_frames, curve_frames / fps,
                     curve_frames, overshoot))


def collapse(apply, scratch):
    print("\n3. No collapse: targets %d counts (3 sigma) above a uniform background with "
          "noise sigma %d" % (3 * SIGMA, SIGMA))
    print("   goal: target and background at least 3 entries apart")
    rng = np.random.default_rng(3)
    for share, side in (("0.01 %", 6), ("0.9 %", 54)):
        clean = np.full((HEIGHT, WIDTH), 20000, np.int64)
        clean[200:200 + side, 300:300 + side] += 3 * SIGMA
        frames = [noisy(clean, rng) for _ in range(30)]
        for name, args in configurations(30):
            entries, thresholds = colour(apply, args, frames, scratch)
            apart = int(curve_entries(thresholds[-1], [20000 + 3 * SIGMA])[0]
                        - curve_entries(thresholds[-1], [20000])[0])
            target = np.zeros(clean.shape, bool)
            target[200:200 + side, 300:300 + side] = True
            shown = float(entries[-1][target].mean() - entries[-1][~target].mean())
            print("   target %-6s %-30s %3d entries apart by the curve, %.1f in the "
                  "picture's means" % (share, name, apart, shown))


def gain(apply, scratch):
    print("\n4. Gain held: a uniform scene, noise sigma %d; goal: output standard deviation "
          "at most max gain x sigma = %.0f entries" % (SIGMA, MAX_GAIN * SIGMA))
    rng = np.random.default_rng(4)
    clean = np.full((HEIGHT, WIDTH), 20000, np.int64)
    frames = [noisy(clean, rng) for _ in range(30)]
    for name, args in configurations(30):
        entries, _ = colour(apply, args, frames, scratch)
        print("   %-30s %.2f entries" % (name, float(entries[-1].std())))


def invertible(apply, real, scratch):
    print("\n5. Invertible: the saved thresholds give back every pixel's entry, the 50 real "
          "frames; goal: 100 %")
    rules = [("minmax", ["--range", "minmax"]), ("percentile", ["--range", "percentile"]),
             ("fixed=500:5000", ["--range", "fixed=500:5000"]),
             ("histeq", ["--range", "histeq"]), ("plateau=300", ["--range", "plateau=300"]),
             ("minmax, damping 0.9", ["--damping", "0.9"]),
             ("new AGC", NEW_AGC + ["--time-constant", "0.5", "--fps", "30"]),
             ("new AGC, detail-weighted", NEW_AGC + ["--detail-threshold", "20"]),
             ("new AGC, blended, spread evenly",
              NEW_AGC + ["--linear-percent", "10", "--plateau-mode", "even"]),
             ("new AGC with DDE (not expected)", NEW_AGC + DETAIL)]
    for name, args in rules:
        entries, thresholds = colour(apply, args, real, scratch)
        same = sum(int(np.count_nonzero(curve_entries(row, frame) == got))
                   for row, frame, got in zip(thresholds, real, entries))
        print("   %-30s %.4f %%" % (name, 100.0 * same / (len(real) * WIDTH * HEIGHT)))


def speed(colour_bench, frames):
    print("\n6. Speed, one thread, 640 x 512 real frames (colour-bench, CPU time):")
    done = subprocess.run([colour_bench, "--frames", frames, "--benchmark_repetitions=3",
                           "--benchmark_min_time=0.5"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=False)
    lines = done.stdout.decode().splitlines()
    start = next(index for index, line in enumerate(lines) if line.startswith("CPU time"))
    for line in lines[start:]:
        print("   " + line.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--apply", required=True)
    parser.add_argument("--frames", required=True)
    parser.add_argument("--colour-bench")
    options = parser.parse_args()
    names = sorted(name for name in os.listdir(options.frames) if name.endswith(".png"))
    real = [cv2.imread(os.path.join(options.frames, name), cv2.IMREAD_UNCHANGED)
            for name in names]
    with tempfile.TemporaryDirectory(prefix="agc-quality-") as scratch:
        palette = bytes(b for k in range(256) for b in (k, k, k, 0))
        with open(os.path.join(scratch, "palette.bin"), "wb") as file:
            file.write(palette)
        steady(options.apply, real, scratch)
        settling(options.apply, real, scratch)
        collapse(options.apply, scratch)
        gain(options.apply, scratch)
        invertible(options.apply, real, scratch)
    if options.colour_bench:
        speed(options.colour_bench, options.frames)


if __name__ == "__main__":
    main()
