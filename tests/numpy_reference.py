"""An independent model, in numpy, of how the palette toolkit colours gray
frames: the range rules of docs/palette-apply.md and the AGC across a
sequence (damping, region, narrowest span), written from those definitions.
The library's and palette-apply's tests compare their bytes with it.

Values are numpy arrays of gray values (uint8 or uint16, any shape); a
mapping is an array of 65,536 palette entries, one per gray value.

    entries = rule_mapping(frame, "plateau", plateau=300)[0]
    rgb = palette_rgb[entries[frame]]

For a sequence, an Agc object carries the smoothed range from frame to
frame:

    agc = Agc("minmax", damping=0.5, roi=(x, y, w, h), min_span=400)
    for frame in frames:
        entries, low, high = agc.next(frame)
"""
import math

import numpy as np

VALUES = np.arange(65536, dtype=np.int64)


def round_half_up_ratio(numerator, denominator):
    """round-half-up(255 * numerator / denominator) in exact integers."""
    return (510 * numerator + denominator) // (2 * denominator)


def linear_mapping(low, high):
    """The linear rules' entries: 0 up to low, 255 above high, and between
    them round-half-up(255 * (v - low) / (high - low))."""
    if high == low:
        return np.where(VALUES <= low, 0, 255).astype(np.uint8)
    inside = round_half_up_ratio(np.clip(VALUES - low, 0, high - low), high - low)
    return np.where(VALUES < low, 0, np.where(VALUES > high, 255, inside)).astype(np.uint8)


def direct_mapping():
    return np.minimum(VALUES, 255).astype(np.uint8)


def minmax_limits(values):
    return int(values.min()), int(values.max())


def percentile_limits(values, percent):
    """ImageJ's "saturated": floor(N * P / 200) pixels clipped at each end."""
    ordered = np.sort(values, axis=None)
    count = ordered.size
    clipped = math.floor(count * percent / 200)
    return int(ordered[clipped]), int(ordered[count - 1 - clipped])


def cumulative_counts(values, ceiling=None):
    """c(v): the pixels at or below v, each value's count first clipped at
    ceiling (plateau), for every v from 0 to 65535."""
    counts = np.bincount(values.ravel().astype(np.int64), minlength=65536).astype(np.int64)
    if ceiling is not None:
        counts = np.minimum(counts, ceiling)
    return np.cumsum(counts)


def equalised_mapping(values, ceiling=None):
    """histeq (ceiling None) and plateau: round-half-up(255 * (c(v) -
    c(min)) / (c(65535) - c(min))), 0 below the lowest value; a flat
    histogram maps everything to 0."""
    cumulative = cumulative_counts(values, ceiling)
    lowest = int(values.min())
    span = int(cumulative[-1] - cumulative[lowest])
    if span == 0:
        return np.zeros(65536, np.uint8)
    above = np.maximum(cumulative - cumulative[lowest], 0)
    return round_half_up_ratio(above, span).astype(np.uint8)


def equalised_share(values, ceiling=None):
    """The equalising rules' mapping as a share in binary64, (c(v) -
    c(min)) / (c(65535) - c(min)), 0 below the lowest value, all 0 for a
    flat histogram: what damping smooths."""
    cumulative = cumulative_counts(values, ceiling)
    lowest = int(values.min())
    span = int(cumulative[-1] - cumulative[lowest])
    if span == 0:
        return np.zeros(65536, np.float64)
    above = (cumulative - cumulative[lowest]).astype(np.float64)
    return np.where(VALUES < lowest, 0.0, above / np.float64(span))


def resolve(rule, bit_depth):
    if rule == "auto":
        return "direct" if bit_depth == 8 else "minmax"
    return rule


def rule_limits(values, rule, percent=0.35, fixed=(0, 65535)):
    """lo and hi of a linear rule for one frame's values."""
    if rule == "minmax":
        return minmax_limits(values)
    if rule == "percentile":
        return percentile_limits(values, percent)
    if rule == "fixed":
        return fixed
    if rule == "direct":
        return 0, 255
    raise ValueError(rule)


def rule_mapping(values, rule, percent=0.35, fixed=(0, 65535), plateau=None):
    """(entries of every value, low, high) of a rule for one frame, without
    AGC; low and high are what took entries 0 and 255 (the lowest and
    highest value for the equalising rules)."""
    if rule == "direct":
        return direct_mapping(), 0, 255
    if rule in ("histeq", "plateau"):
        low, high = minmax_limits(values)
        return equalised_mapping(values, plateau if rule == "plateau" else None), low, high
    low, high = rule_limits(values, rule, percent, fixed)
    return linear_mapping(low, high), low, high


def widen_to_span(low, high, span):
    """min-span: a range narrower than span grows about its middle to span,
    then moves back inside 0 to 65535 keeping its width."""
    if high - low >= span:
        return low, high
    low = low - (span - (high - low)) // 2
    high = low + span
    if low < 0:
        return 0, span
    if high > 65535:
        return 65535 - span, 65535
    return low, high


def tail_limits(values, tail_low, tail_high):
    """lo = s[floor(N * tail_low / 100)], hi = s[N - 1 - floor(N * tail_high / 100)]
    of the values sorted ascending (hi no lower than lo)."""
    ordered = np.sort(values, axis=None)
    count = ordered.size
    below = min(math.floor(count * tail_low / 100), count - 1)
    above = min(math.floor(count * tail_high / 100), count - 1)
    low = int(ordered[below])
    return low, max(low, int(ordered[count - 1 - above]))


def local_detail(values):
    """Each pixel's larger absolute difference to its right and lower
    neighbours (0 for the last pixel)."""
    samples = values.astype(np.int64)
    detail = np.zeros_like(samples)
    detail[:, :-1] = np.abs(samples[:, :-1] - samples[:, 1:])
    detail[:-1, :] = np.maximum(detail[:-1, :], np.abs(samples[:-1, :] - samples[1:, :]))
    return detail


def shaped_equalised_share(values, low, high, plateau=None, plateau_mode=0, detail_threshold=0):
    """The equalising rules' share from low to high: weights (counts of the
    detailed pixels when any lies in low to high), clipped at the plateau,
    the clipped counts spread evenly (mode 1) or over the occupied values
    (mode 2), summed in binary64."""
    counts = np.bincount(values.ravel().astype(np.int64), minlength=65536)
    if detail_threshold:
        detailed = values[local_detail(values) >= detail_threshold]
        detail_counts = np.bincount(detailed.astype(np.int64), minlength=65536)
        if detail_counts[low:high + 1].any():
            counts = detail_counts
    weights = counts[low:high + 1].astype(np.float64)
    if plateau is not None:
        excess = float(np.maximum(weights - plateau, 0).sum())  # whole numbers: exact
        occupied = int(np.count_nonzero(weights))
        weights = np.minimum(weights, float(plateau))
        if plateau_mode == 1:
            weights = weights + excess / weights.size
        elif plateau_mode == 2 and occupied:
            weights = np.where(weights > 0, weights + excess / occupied, weights)
    cumulative = np.cumsum(weights)
    span = cumulative[-1] - cumulative[0]
    if span <= 0:
        return np.zeros(weights.size)
    return (cumulative - cumulative[0]) * (1 / span)


def linear_share(values_range, low, high):
    """(v - lo) / (hi - lo) between lo and hi, 0 below, 1 above (0 up to
    lo for a flat range)."""
    inside = np.zeros(values_range.size)
    if high > low:
        inside = (values_range - low) / float(high - low)
    return np.where(values_range > high, 1.0, np.where(values_range < low, 0.0, inside))


def shaped_curve(share, max_gain=0.0):
    """255 * share with the slope held to max_gain entries per count, the
    ends moved evenly about the palette's middle."""
    curve = 255 * share
    if max_gain > 0:
        rise = max_gain * np.arange(curve.size, dtype=np.float64)
        curve = rise + np.minimum.accumulate(curve - rise)
        curve = curve + ((255 - curve[0]) - curve[-1]) / 2
    return curve


def rounded_entries(curve):
    return np.clip(np.floor(curve + 0.5), 0, 255).astype(np.uint8)


def spread(entries, first, last):
    """entries of first to last as a mapping of every value."""
    mapping = np.empty(65536, np.uint8)
    mapping[:first] = entries[0]
    mapping[first:last + 1] = entries
    mapping[last + 1:] = entries[-1]
    return mapping


def thresholds_of(mapping):
    """t_k, k = 1 to 255: the smallest value of entry k or above, 65536
    when none."""
    return np.array([int(np.argmax(mapping >= k)) if (mapping >= k).any() else 65536
                     for k in range(1, 256)], np.int64)


class Agc:
    """A sequence of frames under one rule and the AGC: damping F smooths
    the linear rules' limits (L_1 = l_1, L_n = F * L_{n-1} + (1 - F) * l_n in
    binary64, coloured with round-half-up) and the equalising rules' share
    (M_1 = m_1, whose frame takes the undamped entries; M_n = F * M_{n-1} +
    (1 - F) * m_n, entry floor(255 * M_n + 0.5)); the region (x, y, w, h) is
    all the rule looks at; min_span widens the linear rules' range after
    damping."""

    def __init__(self, rule, percent=0.35, fixed=(0, 65535), plateau=None, damping=0.0,
                 roi=None, min_span=0, tail_low=0.0, tail_high=0.0, max_gain=0.0,
                 linear_percent=0.0, plateau_mode=0, detail_threshold=0, time_constant=0.0,
                 frame_interval=0.0):
        self.tails = (tail_low, tail_high)
        self.max_gain = max_gain
        self.linear_percent = linear_percent
        self.plateau_mode = plateau_mode
        self.detail_threshold = detail_threshold
        if time_constant > 0:
            damping = math.exp(-frame_interval / time_constant)
        self.rule = rule
        self.percent = percent
        self.fixed = fixed
        self.plateau = plateau
        self.damping = damping
        self.roi = roi
        self.min_span = min_span
        self.limits = None
        self.share = None

    def next(self, frame, bit_depth=None):
        bit_depth = bit_depth or (8 if frame.dtype == np.uint8 else 16)
        rule = resolve(self.rule, bit_depth)
        values = frame
        if self.roi is not None:
            x, y, width, height = self.roi
            values = frame[y:y + height, x:x + width]
        factor = self.damping
        tailed = self.tails != (0.0, 0.0) and self.tails != (0, 0)
        equalises = rule in ("histeq", "plateau")
        shaped = rule != "direct" and (self.max_gain > 0 or (equalises and (
            tailed or self.linear_percent > 0 or self.plateau_mode or self.detail_threshold)))
        if shaped:
            return self.shaped_next(values, rule, bit_depth, tailed)
        if equalises:
            ceiling = self.plateau if rule == "plateau" else None
            entries, low, high = rule_mapping(values, rule, plateau=ceiling)
            if factor > 0:
                share = equalised_share(values, ceiling)
                if self.share is None:
                    self.share = share
                else:
                    self.share = factor * self.share + (1 - factor) * share
                    entries = np.floor(255 * self.share + 0.5).astype(np.uint8)
            return entries, low, high
        if rule in ("direct", "fixed"):
            return rule_mapping(values, rule, fixed=self.fixed)
        if tailed:
            low, high = tail_limits(values, *self.tails)
        else:
            low, high = rule_limits(values, rule, self.percent)
        if factor > 0:
            if self.limits is None:
                self.limits = (float(low), float(high))
            else:
                self.limits = tuple(factor * kept + (1 - factor) * now
                                    for kept, now in zip(self.limits, (low, high)))
                low, high = (math.floor(limit + 0.5) for limit in self.limits)
        if self.min_span:
            low, high = widen_to_span(low, high, self.min_span)
        return linear_mapping(low, high), low, high

    def damp_limits(self, low, high):
        if self.damping > 0:
            if self.limits is None:
                self.limits = (float(low), float(high))
            else:
                self.limits = tuple(self.damping * kept + (1 - self.damping) * now
                                    for kept, now in zip(self.limits, (low, high)))
                low, high = (math.floor(limit + 0.5) for limit in self.limits)
        if self.min_span:
            low, high = widen_to_span(low, high, self.min_span)
        return low, high

    def shaped_next(self, values, rule, bit_depth, tailed):
        """The curve built in binary64: the share of the rule, blended,
        damped value by value (equalising rules) or by its limits (linear
        ones), then held to the gain limit and rounded."""
        largest = 255 if bit_depth == 8 else 65535
        if rule == "fixed":
            low, high = self.fixed
        elif tailed:
            low, high = tail_limits(values, *self.tails)
        elif rule == "percentile":
            low, high = percentile_limits(values, self.percent)
        else:
            low, high = minmax_limits(values)
        if rule in ("minmax", "percentile"):
            low, high = self.damp_limits(low, high)
        first, last = min(low, largest), min(high + 1, largest)
        values_range = np.arange(first, last + 1, dtype=np.int64)
        share = linear_share(values_range, low, high)
        if rule in ("histeq", "plateau"):
            own = shaped_equalised_share(values, low, high,
                                         self.plateau if rule == "plateau" else None,
                                         self.plateau_mode, self.detail_threshold)
            own = np.concatenate([own, np.ones(values_range.size - own.size)])
            blend = self.linear_percent / 100
            blended = (1 - blend) * own + blend * share if blend > 0 else own
            share = np.where(values_range > high, 1.0, blended)
        curve = shaped_curve(share, self.max_gain)
        if rule in ("histeq", "plateau") and self.damping > 0:
            now = np.empty(largest + 1)
            now[:first] = curve[0]
            now[first:last + 1] = curve
            now[last + 1:] = curve[-1]
            if self.share is None:
                self.share = now
            else:
                self.share = self.damping * self.share + (1 - self.damping) * now
            mapping = np.empty(65536, np.uint8)
            mapping[:largest + 1] = rounded_entries(self.share)
            mapping[largest + 1:] = mapping[largest]
            return mapping, low, high
        return spread(rounded_entries(curve), first, last), low, high


def window_sums(values, radius):
    """Sums over each pixel's (2r + 1) x (2r + 1) window cut at the frame's
    edges: of the values, of their squares, and its pixel count; whole
    numbers, exact."""
    samples = values.astype(np.int64)
    size = 2 * radius + 1

    def box(array):
        padded = np.pad(array, radius)
        cumulative = np.pad(np.cumsum(np.cumsum(padded, 0), 1), ((1, 0), (1, 0)))
        return (cumulative[size:, size:] - cumulative[:-size, size:]
                - cumulative[size:, :-size] + cumulative[:-size, :-size])

    return box(samples), box(samples * samples), box(np.ones_like(samples))


def enhance_detail(frame, mapping, gain, radius=2, edge=32, headroom=0):
    """Detail enhancement: base q = m + a (v - m) with the window's mean m,
    D = n Q - S^2 (n^2 times its variance) and a = D / (D + edge^2 n^2); the base's rounded value takes its
    entry e from the mapping, the pixel floor(h + e (255 - 2h) / 255 +
    gain (v - q) + 0.5) held inside 0 to 255."""
    totals, squares, counts = window_sums(frame, radius)
    value = frame.astype(np.float64)
    mean = totals * (1.0 / counts)
    spread = (counts * squares - totals * totals).astype(np.float64)
    weight = spread / (spread + (float(edge) * float(edge)) * (counts * counts).astype(np.float64))
    base = mean + weight * (value - mean)
    rounded = np.clip(np.floor(base + 0.5), 0, 65535).astype(np.int64)
    entry = mapping[rounded].astype(np.float64)
    scale = (255 - 2 * float(headroom)) / 255
    enhanced = float(headroom) + entry * scale + gain * (value - base)
    return np.clip(np.floor(enhanced + 0.5), 0, 255).astype(np.uint8), base


PIXEL_FORMATS = ("rgb24", "bgr24", "bgra32", "rgba32", "index8")


def pixels(frame, entries, palette_rgb, pixel_format):
    """The coloured frame as an H x W x bytes-per-pixel uint8 array;
    palette_rgb is 256 x 3 (red, green, blue)."""
    chosen = entries[frame.astype(np.int64)]
    if pixel_format == "index8":
        return chosen[..., np.newaxis]
    rgb = palette_rgb[chosen]
    if pixel_format in ("bgr24", "bgra32"):
        rgb = rgb[..., ::-1]
    if pixel_format in ("bgra32", "rgba32"):
        alpha = np.full(rgb.shape[:-1] + (1,), 255, np.uint8)
        rgb = np.concatenate([rgb, alpha], axis=-1)
    return np.ascontiguousarray(rgb)


def palette_rgb(raw, order="bgra"):
    """256 x 3 red, green, blue from the 1,024 captured bytes."""
    entries = np.frombuffer(bytes(raw), np.uint8).reshape(256, 4)
    if order == "bgra":
        return entries[:, [2, 1, 0]].copy()
    return entries[:, [0, 1, 2]].copy()


def scene(width, height, seed, base=20000, noise=300):
    """A smooth synthetic thermal scene plus uniform noise of +-noise counts,
    16-bit."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    smooth = base + 3000 * np.sin(x / max(width, 1) * 3.1) * np.cos(y / max(height, 1) * 2.3)
    smooth += 4000 * np.exp(-((x - width * 0.6) ** 2 + (y - height * 0.4) ** 2)
                            / (2 * (0.15 * max(width, height)) ** 2))
    noisy = smooth + rng.integers(-noise, noise + 1, size=(height, width))
    return np.clip(np.rint(noisy), 0, 65535).astype(np.uint16)
