"""The expected colours for the packaging tests, from the independent numpy
model of the range rules and the AGC (tests/numpy_reference.py), in the
Python module's terms: rule texts, pixel format names, whole frames."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import numpy_reference as model  # noqa: E402

# Entry k: blue k, green 255 - k, red k*k/256, stored blue, green, red,
# reserved; the reserved byte varies so that it is seen to be ignored.
PALETTE_BYTES = bytes(b for k in range(256) for b in (k, 255 - k, (k * k) >> 8, k ^ 0x5A))

FORMAT_NAMES = {"rgb": "rgb24", "bgr": "bgr24", "bgra": "bgra32", "rgba": "rgba32",
                "index": "index8"}


def colours(raw, order="bgra"):
    """256 x 3 red, green, blue from the captured bytes."""
    return model.palette_rgb(raw, order)


def rule(frame, text):
    """(entries of every value, low, high, rule name) of palette-apply's
    rule text for one frame on its own."""
    name, _, parameter = text.partition("=")
    name = model.resolve(name, 8 if frame.dtype == model.np.uint8 else 16)
    keywords = {}
    if name == "percentile":
        keywords["percent"] = float(parameter) if parameter else 0.35
    elif name == "fixed":
        keywords["fixed"] = tuple(int(part) for part in parameter.split(":"))
    elif name == "plateau":
        keywords["plateau"] = int(parameter)
    mapping, low, high = model.rule_mapping(frame, name, **keywords)
    return mapping, low, high, name


def coloured(frame, mapping, rgb, format):
    """The frame in the module's pixel format: H x W x 3 or 4, or H x W."""
    picture = model.pixels(frame, mapping, rgb, FORMAT_NAMES[format])
    return picture[..., 0] if format == "index" else picture


def sequence(frames, rule_name="minmax", **agc):
    """(entries of every value, low, high) of each frame of a sequence."""
    state = model.Agc(rule_name, **agc)
    return [state.next(frame) for frame in frames]


def clip(seed, count, width=40, height=24):
    """count noisy 16-bit frames of a scene (a smooth scene plus uniform
    noise of +-300 counts), each a little warmer than the one before."""
    return [model.scene(width, height, seed + n, base=20000 + 700 * n) for n in range(count)]
