"""What the library's colouring should give, computed with numpy from the
documented rules alone: the range rules as docs/palette-apply.md states them
(apply_tests.py's models), the AGC across a sequence (damping, region,
narrowest span) as the live-video documentation defines it, and the pixel
formats from a palette's raw bytes."""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apply"))
from apply_tests import (linear, rule_direct, rule_equalised, rule_fixed,  # noqa: E402,F401
                         rule_minmax, rule_percentile)

# Entry k: blue k, green 255 - k, red k*k/256, stored blue, green, red,
# reserved; the reserved byte varies so that it is seen to be ignored.
PALETTE_BYTES = bytes(b for k in range(256) for b in (k, 255 - k, (k * k) >> 8, k ^ 0x5A))


def colours(palette_bytes, order="bgra"):
    """256 x 3 red, green, blue from the captured bytes."""
    entries = np.frombuffer(palette_bytes, np.uint8).reshape(256, 4)
    if order == "bgra":
        return entries[:, [2, 1, 0]].copy()
    return entries[:, :3].copy()


def pixels(entries, rgb, format):
    """A frame's entries as the library's pixel format."""
    if format == "index":
        return entries
    picked = rgb[entries]
    if format == "rgb":
        return picked
    if format == "bgr":
        return picked[..., ::-1]
    alpha = np.full(entries.shape + (1,), 255, np.uint8)
    if format == "bgra":
        return np.concatenate([picked[..., ::-1], alpha], axis=2)
    return np.concatenate([picked, alpha], axis=2)


def round_half_up(value):
    return math.floor(value + 0.5)


def linear_sequence(frames, limits, damping=0.0, roi=None, min_span=0):
    """Entries and (low, high) of each frame of a sequence under a linear
    rule: limits(frame) gives the rule's own (lo, hi) of what it looks at
    (the region, when one is given); the limits are smoothed as
    L_n = F L_(n-1) + (1 - F) l_n in full precision and rounded half up;
    a span narrower than min_span is widened about its middle and moved
    back inside 0..65535."""
    results = []
    smoothed = None
    for frame in frames:
        seen = frame
        if roi is not None:
            x, y, width, height = roi
            seen = frame[y:y + height, x:x + width]
        low, high = limits(seen)
        if smoothed is None:
            smoothed = (float(low), float(high))
        else:
            smoothed = (damping * smoothed[0] + (1 - damping) * low,
                        damping * smoothed[1] + (1 - damping) * high)
        low, high = round_half_up(smoothed[0]), round_half_up(smoothed[1])
        if min_span and high - low < min_span:
            low -= (min_span - (high - low)) // 2
            high = low + min_span
            if low < 0:
                low, high = 0, min_span
            elif high > 65535:
                low, high = 65535 - min_span, 65535
        results.append((linear(frame, low, high), low, high))
    return results


def minmax_limits(frame):
    return int(frame.min()), int(frame.max())


def scene(seed, width=64, height=48, frames=1):
    """16-bit frames of a smooth scene plus uniform noise of +-300 counts,
    a warm object moving across it."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    result = []
    for n in range(frames):
        base = 20000 + 40 * x + 25 * y
        spot = 6000 * np.exp(-((x - 8 - 6 * n) ** 2 + (y - height / 2) ** 2) / 40.0)
        noisy = base + spot + rng.integers(-300, 301, (height, width))
        result.append(np.clip(noisy, 0, 65535).astype(np.uint16))
    return result
