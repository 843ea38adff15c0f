"""A thermal camera's captured palette applied to numpy frames.

The thermpal C library does the work, loaded through ctypes: from inside
this package (libthermpal.so.1, or thermpal.dll on Windows), from the file
that the THERMPAL_LIBRARY environment variable names, or else from the
system's library path.

    palette = thermpal.Palette.from_file("official_palette_live.bin")
    rgb = thermpal.colour(frame, palette)                 # H x W x 3, uint8
    bgra = thermpal.colour(frame, palette, format="bgra", range="plateau=300")
    entries, distances, mask = thermpal.uncolour(rgb, palette)   # and back

    video = thermpal.Sequence(palette, range="minmax", damping=0.8)
    for frame in frames:
        show(video.colour(frame, format="bgr"))

    # A thermal core's AGC, and each frame's tone curve (255 thresholds):
    video = thermpal.Sequence(palette, range="plateau=300", max_gain=2, tail_low=0.1,
                              tail_high=0.1, time_constant=0.5, fps=30)
    bgr = video.colour(frame, format="bgr")
    entries = thermpal.entries_from_curve(video.curve(), frame)

Every failure raises thermpal.Error, whose message is the library's
sentence on it (the argument, its value and its bounds; for a file, its path
and the system's reason). A file that cannot be opened or read raises
thermpal.FileError, which is an OSError too.
"""
import ctypes
import ctypes.util
import os
import sys
import threading
from collections import namedtuple

import numpy as np

__all__ = ["Error", "FileError", "Palette", "Range", "Comparison", "Sequence", "colour", "compare",
           "uncolour", "entries_from_curve", "library_version", "FORMATS", "EXPORT_FORMATS",
           "EXPORT_SHORT_NAMES", "RULES", "METHODS", "AGC_PARAMETERS", "PLATEAU_MODES"]

# Statuses (thermpal.h).
OK = 0
ERR_NULL = 1
ERR_ARGUMENT = 2
ERR_FILE = 6

_ORDERS = {"bgra": 0, "rgba": 1}
RULES = {"auto": 0, "direct": 1, "minmax": 2, "percentile": 3, "fixed": 4, "histeq": 5,
         "plateau": 6}
_RULE_NAMES = {value: name for name, value in RULES.items()}
# Where plateau's clipped counts go.
PLATEAU_MODES = {"drop": 0, "even": 1, "occupied": 2}
# The AGC's parameter set and detail enhancement, as keywords of colour()
# and Sequence(), each 0 (or "drop") by default: 1.0's behaviour
# (docs/palette-apply.md defines each).
AGC_PARAMETERS = ("tail_low", "tail_high", "max_gain", "linear_percent", "plateau_mode",
                  "detail_threshold", "time_constant", "fps", "dde_gain", "dde_radius",
                  "dde_edge", "dde_headroom")
# Pixel formats: their code and bytes per pixel.
FORMATS = {"rgb": (1, 3), "bgr": (2, 3), "bgra": (3, 4), "rgba": (4, 4), "index": (5, 1)}
# How uncolour finds each pixel's entry (thermpal_uncolour_method).
METHODS = {"curve": 0, "nearest": 1}
# palette-export's formats by name (its --format names, and the C API's
# THERMPAL_EXPORT_* with the prefix dropped), in output order, with their
# code; and the short name (the file's extension) each also goes by.
EXPORT_FORMATS = {"swatch-png": 1, "csv": 2, "gimp-palette": 3, "imagej-lut": 4,
                  "opencv-bgr": 5, "adobe-act": 6, "jasc-pal": 7, "paraview-json": 8,
                  "cube-lut": 9, "gimp-gradient": 10, "curves-png": 11}
EXPORT_SHORT_NAMES = {"png": "swatch-png", "csv": "csv", "gpl": "gimp-palette",
                      "lut": "imagej-lut", "bgr": "opencv-bgr", "act": "adobe-act",
                      "pal": "jasc-pal", "json": "paraview-json", "cube": "cube-lut",
                      "ggr": "gimp-gradient", "curves": "curves-png"}

#: The range a rule used for a frame: the rule's name, and the gray values
#: that took entry 0 and entry 255.
Range = namedtuple("Range", "rule low high")


class Error(ValueError):
    """A call the library (or this module, before calling it) refused.
    status is the library's status code; str() its message."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class FileError(Error, OSError):
    """A file the library could not open or read: an Error, and an OSError
    as Python's own file calls raise."""


class _Options(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("range", ctypes.c_int),
                ("percent", ctypes.c_double), ("fixed_low", ctypes.c_uint32),
                ("fixed_high", ctypes.c_uint32), ("plateau", ctypes.c_uint32),
                ("damping", ctypes.c_double), ("roi_x", ctypes.c_uint32),
                ("roi_y", ctypes.c_uint32), ("roi_width", ctypes.c_uint32),
                ("roi_height", ctypes.c_uint32), ("min_span", ctypes.c_uint32),
                # Since 1.1.
                ("tail_low", ctypes.c_double), ("tail_high", ctypes.c_double),
                ("max_gain", ctypes.c_double), ("linear_percent", ctypes.c_double),
                ("plateau_mode", ctypes.c_int), ("detail_threshold", ctypes.c_uint32),
                ("time_constant", ctypes.c_double), ("frame_interval", ctypes.c_double),
                ("dde_gain", ctypes.c_double), ("dde_radius", ctypes.c_uint32),
                ("dde_headroom", ctypes.c_uint32), ("dde_edge", ctypes.c_uint32)]


class _Gray(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("width", ctypes.c_uint32),
                ("height", ctypes.c_uint32), ("stride", ctypes.c_size_t),
                ("bit_depth", ctypes.c_int)]


class _Image(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("size", ctypes.c_size_t),
                ("stride", ctypes.c_size_t), ("format", ctypes.c_int)]


class _RangeUsed(ctypes.Structure):
    _fields_ = [("range", ctypes.c_int), ("low", ctypes.c_uint32), ("high", ctypes.c_uint32)]


class _Comparison(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("delta_e", ctypes.c_double * 256),
                ("differing_entries", ctypes.c_int), ("visibly_differing_entries", ctypes.c_int),
                ("largest_entry", ctypes.c_int), ("largest_delta_e", ctypes.c_double),
                ("mean_delta_e", ctypes.c_double), ("fourth_byte_differences", ctypes.c_int),
                ("reversed", ctypes.c_int), ("swapped", ctypes.c_int),
                ("rotation", ctypes.c_int), ("reversed_swapped", ctypes.c_int),
                ("swapped_rotation", ctypes.c_int)]


class _Picture(ctypes.Structure):
    _fields_ = [("pixels", ctypes.c_void_p), ("width", ctypes.c_uint32),
                ("height", ctypes.c_uint32), ("stride", ctypes.c_size_t),
                ("format", ctypes.c_int)]


class _Plane(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t),
                ("stride", ctypes.c_size_t)]


class _UncolourOptions(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("method", ctypes.c_int),
                ("off_palette", ctypes.c_double)]


#: How palette B relates to palette A (thermpal_compare): delta_e holds the
#: CIEDE2000 difference of each entry, the rest as in palette-compare.
class Comparison(namedtuple("Comparison", "delta_e differing_entries visibly_differing_entries "
                            "largest_entry largest_delta_e mean_delta_e "
                            "fourth_byte_differences reversed swapped rotation "
                            "reversed_swapped swapped_rotation")):
    __slots__ = ()

    def __repr__(self):
        # The 256 differences summed up, not listed.
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._fields[1:])
        return f"Comparison(delta_e=<256 values, largest {self.largest_delta_e:.4g}>, {fields})"


def _library_path():
    named = os.environ.get("THERMPAL_LIBRARY")
    if named:
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    own = "thermpal.dll" if sys.platform == "win32" else "libthermpal.so.1"
    if os.path.isfile(os.path.join(here, own)):
        return os.path.join(here, own)
    return ctypes.util.find_library("thermpal") or own


def _load():
    path = _library_path()
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(f"thermpal: cannot load the library {path}: {error}") from error
    pointer = ctypes.POINTER
    handle = ctypes.c_void_p
    signatures = {
        "thermpal_strerror": (ctypes.c_char_p, [ctypes.c_int]),
        "thermpal_last_error": (ctypes.c_char_p, []),
        "thermpal_version": (ctypes.c_uint, []),
        "thermpal_version_string": (ctypes.c_char_p, []),
        "thermpal_palette_from_bytes": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t,
                                                       ctypes.c_int, pointer(handle)]),
        "thermpal_palette_from_file": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int,
                                                      pointer(handle)]),
        "thermpal_palette_free": (None, [handle]),
        "thermpal_palette_colours": (ctypes.c_int, [handle, ctypes.c_char_p]),
        "thermpal_palette_bytes": (ctypes.c_int, [handle, ctypes.c_char_p]),
        "thermpal_parse_range": (ctypes.c_int, [ctypes.c_char_p, pointer(_Options)]),
        "thermpal_colour": (ctypes.c_int, [handle, pointer(_Options), pointer(_Gray),
                                           pointer(_Image), pointer(_RangeUsed)]),
        "thermpal_colourer_new": (ctypes.c_int, [handle, pointer(_Options), pointer(handle)]),
        "thermpal_colourer_free": (None, [handle]),
        "thermpal_colourer_reset": (ctypes.c_int, [handle]),
        "thermpal_colourer_next": (ctypes.c_int, [handle, pointer(_Gray), pointer(_Image),
                                                  pointer(_RangeUsed)]),
        "thermpal_colour_curve": (ctypes.c_int, [handle, pointer(_Options), pointer(_Gray),
                                                 pointer(_Image), pointer(_RangeUsed),
                                                 pointer(ctypes.c_uint32)]),
        "thermpal_colourer_curve": (ctypes.c_int, [handle, pointer(ctypes.c_uint32)]),
        "thermpal_export": (ctypes.c_int, [handle, ctypes.c_int, ctypes.c_char_p,
                                           ctypes.c_void_p, ctypes.c_size_t,
                                           pointer(ctypes.c_size_t)]),
        "thermpal_compare": (ctypes.c_int, [handle, handle, pointer(_Comparison)]),
        "thermpal_uncolourer_new": (ctypes.c_int, [handle, pointer(_UncolourOptions),
                                                   pointer(handle)]),
        "thermpal_uncolourer_free": (None, [handle]),
        "thermpal_uncolour": (ctypes.c_int, [handle, pointer(_Picture), pointer(_Plane),
                                             pointer(_Plane), pointer(_Plane)]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    major = library.thermpal_version() // 10000
    if major != 1:
        raise ImportError(f"thermpal: {path} is version "
                          f"{library.thermpal_version_string().decode()}; this module needs 1.x")
    return library


_lib = _load()


def _check(status):
    """Raises the library's refusal, with its sentence on it: read at once,
    on this thread, where the library keeps it."""
    if status == OK:
        return
    message = _lib.thermpal_last_error() or _lib.thermpal_strerror(status)
    message = message.decode("utf-8", "replace")
    raise (FileError if status == ERR_FILE else Error)(status, message)


def _refuse(message):
    raise Error(ERR_ARGUMENT, message)


def library_version():
    """The loaded library's version, e.g. "1.1.0"."""
    return _lib.thermpal_version_string().decode()


class Palette:
    """A captured palette: 256 entries. Read-only once made, so one palette
    may colour frames in any number of threads at once."""

    def __init__(self, handle, source, order):
        """Made by from_bytes and from_file only."""
        self._handle = ctypes.c_void_p(handle)
        #: Where it came from: the file's path, or "from_bytes".
        self.source = source
        #: The byte order it was read in, "bgra" or "rgba".
        self.order = order
        # uncolour's tables, made on first use for each method and
        # threshold, each used by one thread at a time.
        self._uncolourers = {}
        self._uncolourers_lock = threading.Lock()

    def __repr__(self):
        colours = self.colours
        ends = "#%02x%02x%02x ... #%02x%02x%02x" % (*colours[0], *colours[255])
        where = "bytes" if self.source == "from_bytes" else repr(self.source)
        return f"<thermpal.Palette from {where}, order {self.order!r}: {ends}>"

    @classmethod
    def from_bytes(cls, data, order="bgra"):
        """From the 1,024 captured bytes; order "bgra" (the camera SDK's) or
        "rgba"."""
        data = _palette_bytes(data)
        handle = ctypes.c_void_p()
        _check(_lib.thermpal_palette_from_bytes(data, len(data), _order(order),
                                                ctypes.byref(handle)))
        return cls(handle.value, "from_bytes", order)

    @classmethod
    def from_file(cls, path, order="bgra"):
        """From a file of exactly 1,024 bytes (a str, bytes or os.PathLike
        path)."""
        if not isinstance(path, (str, bytes, os.PathLike)):
            _refuse(f"path must be a file name (str, bytes or a path), not "
                    f"{_described(path)}; for the palette's bytes use Palette.from_bytes")
        name = os.fsencode(path) if sys.platform != "win32" else os.fspath(path).encode("utf-8")
        handle = ctypes.c_void_p()
        _check(_lib.thermpal_palette_from_file(name, _order(order), ctypes.byref(handle)))
        return cls(handle.value, os.fsdecode(path), order)

    def __del__(self):
        for uncolourer, _ in getattr(self, "_uncolourers", {}).values():
            _lib.thermpal_uncolourer_free(uncolourer)
        self._uncolourers = {}
        handle = getattr(self, "_handle", None)
        if handle is not None and handle.value:
            _lib.thermpal_palette_free(handle)
            self._handle = None

    def _uncolourer(self, method, off_palette):
        """The table for this method and threshold, and its lock."""
        key = (method, off_palette)
        with self._uncolourers_lock:
            if key not in self._uncolourers:
                options = _UncolourOptions(struct_size=ctypes.sizeof(_UncolourOptions),
                                           method=method, off_palette=off_palette)
                handle = ctypes.c_void_p()
                _check(_lib.thermpal_uncolourer_new(self._handle, ctypes.byref(options),
                                                    ctypes.byref(handle)))
                self._uncolourers[key] = (handle, threading.Lock())
            return self._uncolourers[key]

    @property
    def colours(self):
        """256 x 3 uint8: red, green, blue of each entry."""
        buffer = ctypes.create_string_buffer(768)
        _check(_lib.thermpal_palette_colours(self._handle, buffer))
        return np.frombuffer(buffer.raw, np.uint8).reshape(256, 3).copy()

    def bytes(self):
        """The 1,024 bytes as loaded."""
        buffer = ctypes.create_string_buffer(1024)
        _check(_lib.thermpal_palette_bytes(self._handle, buffer))
        return buffer.raw

    def export(self, format, name=None):
        """One of palette-export's formats, by its name (EXPORT_FORMATS) or
        short name (EXPORT_SHORT_NAMES), as bytes. name goes into the
        formats that carry one (default "palette")."""
        code = EXPORT_FORMATS.get(EXPORT_SHORT_NAMES.get(format, format)) \
            if isinstance(format, str) else None
        if code is None:
            _refuse(f"format is {format!r}, not an export format: give one of "
                    f"{', '.join(EXPORT_FORMATS)} (or its short name: "
                    f"{', '.join(EXPORT_SHORT_NAMES)})")
        if name is not None and not isinstance(name, str):
            _refuse(f"name must be text, not {_described(name)}")
        encoded = None if name is None else name.encode("utf-8")
        size = ctypes.c_size_t()
        _check(_lib.thermpal_export(self._handle, code, encoded, None, 0, ctypes.byref(size)))
        buffer = ctypes.create_string_buffer(max(size.value, 1))
        _check(_lib.thermpal_export(self._handle, code, encoded, buffer, size.value,
                                    ctypes.byref(size)))
        return buffer.raw[:size.value]


def compare(a, b):
    """How palette b differs from palette a (Comparison)."""
    _palette_argument("a", a, "compare(a, b)")
    _palette_argument("b", b, "compare(a, b)")
    result = _Comparison(struct_size=ctypes.sizeof(_Comparison))
    _check(_lib.thermpal_compare(a._handle, b._handle, ctypes.byref(result)))
    return Comparison(np.array(result.delta_e[:]), *(getattr(result, field) for field, _ in
                                                      _Comparison._fields_[2:]))


def _order(order):
    if not isinstance(order, str) or order not in _ORDERS:
        _refuse(f"order is {order!r}; give 'bgra' or 'rgba'")
    return _ORDERS[order]


def _described(value):
    """A value for a message: its type, and itself when short."""
    text = " ".join(repr(value).split())
    if len(text) > 40:
        text = text[:37] + "..."
    return f"{type(value).__name__} {text}"


def _palette_bytes(data):
    """The bytes of a palette given as bytes, a buffer (numpy uint8 array)
    or a sequence of whole numbers 0 to 255."""
    if isinstance(data, str):
        _refuse("data is text, not the palette's bytes: give bytes (open(path, 'rb').read()), "
                "or the file's name to Palette.from_file")
    if isinstance(data, (list, tuple)):
        if not all(isinstance(value, int) and 0 <= value <= 255 for value in data):
            bad = next(value for value in data
                       if not (isinstance(value, int) and 0 <= value <= 255))
            _refuse(f"data holds {bad!r}; a palette's bytes are whole numbers 0 to 255")
        return bytes(data)
    try:
        return bytes(memoryview(data).cast("B"))
    except TypeError:
        _refuse(f"data must be the palette's 1,024 bytes (bytes, a uint8 array or a list of "
                f"whole numbers 0 to 255), not {_described(data)}")


def _palette_argument(name, value, call):
    """Refuses a palette argument that is not a Palette, saying what it is
    (a file name, a frame given in its place)."""
    if isinstance(value, Palette):
        return
    if isinstance(value, (str, bytes, os.PathLike)):
        _refuse(f"{name} is the file name {os.fsdecode(value)!r}, not a Palette: load it first "
                f"with thermpal.Palette.from_file({os.fsdecode(value)!r})")
    _refuse(f"{name} must be a thermpal.Palette, not {_described(value)} (the call is {call})")


def _frame_and_palette(frame, palette, call):
    """The arguments the right way round, or a sentence that says they are
    not."""
    if isinstance(frame, Palette):
        if isinstance(palette, Palette):
            _refuse(f"frame is a Palette, not an array of gray pixels: the call is {call}")
        _refuse(f"the palette came first and the frame second: the call is {call}")
    _palette_argument("palette", palette, call)


def _whole_number(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        if not (isinstance(value, (float, np.floating)) and float(value).is_integer()):
            _refuse(f"{name} is {value!r}; give a whole number {low} to {high}")
    return int(value)


def _options(range, damping, roi, min_span):
    """The library's options; the values' bounds are the library's to check
    (its sentence names each), their kinds this module's."""
    options = _Options(struct_size=ctypes.sizeof(_Options))
    if not isinstance(range, str):
        _refuse(f"range must be text such as 'minmax' or 'plateau=300', not {_described(range)}")
    if range in ("auto", "direct"):
        options.range = RULES[range]
    else:
        _check(_lib.thermpal_parse_range(range.encode("utf-8"), ctypes.byref(options)))
    if isinstance(damping, bool) or not isinstance(damping, (int, float, np.integer,
                                                            np.floating)):
        _refuse(f"damping is {damping!r}; give a number, 0 <= damping < 1")
    options.damping = float(damping)
    if roi is not None:
        if isinstance(roi, (str, bytes)) or not hasattr(roi, "__len__") or len(roi) != 4:
            _refuse(f"roi is {roi!r}; give four whole numbers (x, y, width, height)")
        x, y, width, height = (_whole_number("roi's " + part, value, 0, 0xFFFFFFFF)
                               for part, value in zip(("x", "y", "width", "height"), roi))
        for part, value in (("x", x), ("y", y), ("width", width), ("height", height)):
            if not 0 <= value <= 0xFFFFFFFF:
                _refuse(f"roi's {part} is {value}; give 0 to {0xFFFFFFFF}")
        if width == 0 or height == 0:
            _refuse(f"roi is {tuple(roi)!r}: its width and height must be at least 1")
        options.roi_x, options.roi_y, options.roi_width, options.roi_height = x, y, width, height
    span = _whole_number("min_span", min_span, 0, 65535)
    if not 0 <= span <= 0xFFFFFFFF:
        _refuse(f"min_span is {span}; give 0 (none) to 65535")
    options.min_span = span
    return options


def _number(name, value, bounds):
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        _refuse(f"{name} is {value!r}; give a number, {bounds}")
    return float(value)


def _agc(options, agc):
    """The AGC's parameters into the options: their kinds checked here,
    their bounds by the library (its sentence names each)."""
    for name, value in agc.items():
        if name not in AGC_PARAMETERS:
            _refuse(f"{name!r} is not an AGC parameter; give one of {', '.join(AGC_PARAMETERS)}")
        if name == "plateau_mode":
            if value not in PLATEAU_MODES:
                _refuse(f"plateau_mode is {value!r}; give 'drop', 'even' or 'occupied'")
            options.plateau_mode = PLATEAU_MODES[value]
        elif name == "fps":
            fps = _number("fps", value, "the frames per second, above 0")
            if not fps > 0:
                _refuse(f"fps is {value!r}; give the frames per second, above 0")
            options.frame_interval = 1 / fps
        elif name in ("detail_threshold", "dde_radius", "dde_edge", "dde_headroom"):
            number = _whole_number(name, value, 0, 65535)
            if not 0 <= number <= 0xFFFFFFFF:
                _refuse(f"{name} is {number}; give a whole number from 0")
            setattr(options, name, number)
        else:
            setattr(options, name, _number(name, value, "within its bounds (docs/palette-apply.md)"))
    if options.time_constant != 0 and "fps" not in agc:
        _refuse("time_constant needs fps, the frames per second of the sequence")
    return options


def entries_from_curve(curve, values):
    """Each value's palette entry under a saved tone curve (255 thresholds):
    the number of thresholds at or below it."""
    return np.searchsorted(np.asarray(curve), np.asarray(values), side="right").astype(np.uint8)


def _gray(frame):
    """The frame as the library reads it, and the array that keeps its
    memory alive. Rows may be any distance apart; pixels within a row
    must be adjacent and in the machine's byte order, else a copy is made."""
    if isinstance(frame, (str, bytes, os.PathLike)):
        _refuse(f"frame is the file name {os.fsdecode(frame)!r}, not an array: read it first "
                f"(e.g. numpy.fromfile, or cv2.imread(name, cv2.IMREAD_UNCHANGED))")
    frame = np.asarray(frame)
    if frame.dtype == object:
        _refuse("a frame is a 2-D uint8 or uint16 array, not an array of Python objects")
    if frame.ndim != 2:
        _refuse(f"a frame is a 2-D array (height x width), not {frame.ndim}-D")
    if frame.dtype.kind != "u" or frame.dtype.itemsize not in (1, 2):
        _refuse(f"a frame is uint8 or uint16, not {frame.dtype}")
    if frame.size == 0:
        _refuse(f"a frame must have pixels, not the shape {frame.shape}")
    if not frame.dtype.isnative:
        frame = frame.astype(frame.dtype.newbyteorder("="))
    item = frame.dtype.itemsize
    if frame.strides[1] != item or frame.strides[0] < frame.shape[1] * item:
        frame = np.ascontiguousarray(frame)
    gray = _Gray(pixels=frame.ctypes.data, width=frame.shape[1], height=frame.shape[0],
                 stride=frame.strides[0], bit_depth=8 * item)
    return gray, frame


def _image(shape, format, out):
    if format not in FORMATS:
        _refuse(f"unknown pixel format {format!r}: one of {', '.join(FORMATS)}")
    code, channels = FORMATS[format]
    height, width = shape
    wanted = (height, width) if channels == 1 else (height, width, channels)
    if out is None:
        out = np.empty(wanted, np.uint8)
    else:
        if not isinstance(out, np.ndarray) or out.dtype != np.uint8 or out.shape != wanted:
            _refuse(f"out must be a uint8 array of shape {wanted}")
        if not out.flags.writeable:
            _refuse("out is read-only")
        if (out.strides[1] != channels or (channels > 1 and out.strides[2] != 1)
                or out.strides[0] < width * channels):
            _refuse("out's pixels must be adjacent within each row, rows any distance apart")
    size = out.strides[0] * (height - 1) + width * channels
    image = _Image(pixels=out.ctypes.data, size=size, stride=out.strides[0], format=code)
    return image, out


def _result(used, image, with_range):
    if not with_range:
        return image
    return image, Range(_RULE_NAMES.get(used.range, str(used.range)), used.low, used.high)


def colour(frame, palette, *, range="auto", format="rgb", roi=None, min_span=0, out=None,
           with_range=False, with_curve=False, **agc):
    """Colours one frame on its own.

    frame: a 2-D uint8 or uint16 array (any strides). range: palette-apply's
    rule text ("minmax", "percentile=0.35", "fixed=1000:3000", "histeq",
    "plateau=300"), or "auto" (direct for 8-bit, minmax for 16-bit) or
    "direct". format: "rgb", "bgr", "bgra", "rgba" (H x W x 3 or 4) or
    "index" (H x W, the palette entry). roi: (x, y, width, height), the
    part the rule looks at. min_span: the narrowest linear range. out: an
    array to fill instead of a new one. with_range: return (image, Range).
    with_curve: also return the tone curve, 255 thresholds (uint32), last.
    The AGC's parameters (AGC_PARAMETERS: tail_low, tail_high, max_gain,
    linear_percent, plateau_mode, detail_threshold, dde_gain, dde_radius,
    dde_edge, dde_headroom) as keywords."""
    _frame_and_palette(frame, palette, "colour(frame, palette, ...)")
    options = _agc(_options(range, 0.0, roi, min_span), agc)
    gray, kept = _gray(frame)
    image, result = _image(kept.shape, format, out)
    used = _RangeUsed()
    if not with_curve:
        _check(_lib.thermpal_colour(palette._handle, ctypes.byref(options), ctypes.byref(gray),
                                    ctypes.byref(image), ctypes.byref(used)))
        return _result(used, result, with_range)
    curve = np.empty(255, np.uint32)
    _check(_lib.thermpal_colour_curve(palette._handle, ctypes.byref(options),
                                      ctypes.byref(gray), ctypes.byref(image),
                                      ctypes.byref(used),
                                      curve.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32))))
    answer = _result(used, result, with_range)
    return (answer + (curve,)) if with_range else (answer, curve)


def uncolour(picture, palette, *, method="curve", format="rgb", off_palette=10.0):
    """A coloured picture back to the palette's entries.

    picture: an H x W x 3 (format "rgb" or "bgr") or H x W x 4 ("rgba",
    "bgra"; the fourth channel is ignored) uint8 array. method: "curve"
    (for JPEG too: the colour projected onto the palette's curve, chroma
    weighed down, neighbours averaged) or "nearest" (the entry nearest in
    CIELAB, exactly). off_palette: the CIEDE2000 distance above which a
    pixel is off the palette, 0 < off_palette <= 200.

    Returns (entries, distances, mask): H x W arrays of uint8 (the entry),
    float32 (CIEDE2000 from the pixel's colour to its entry's) and bool
    (off the palette). The palette keeps the table each method builds, for
    the next picture."""
    _palette_argument("palette", palette, "uncolour(picture, palette, ...)")
    if not isinstance(method, str) or method not in METHODS:
        _refuse(f"method is {method!r}; give 'curve' or 'nearest'")
    if isinstance(off_palette, bool) or not isinstance(off_palette, (int, float, np.integer,
                                                                     np.floating)):
        _refuse(f"off_palette is {off_palette!r}; give a number, 0 < off_palette <= 200")
    if not 0 < float(off_palette) <= 200:
        _refuse(f"off_palette is {off_palette!r}; give a number, 0 < off_palette <= 200")
    if format not in FORMATS or format == "index":
        _refuse(f"format is {format!r}; give 'rgb', 'bgr', 'bgra' or 'rgba'")
    code, channels = FORMATS[format]
    if isinstance(picture, (str, bytes, os.PathLike)):
        _refuse(f"picture is the file name {os.fsdecode(picture)!r}, not an array: read it "
                f"first (e.g. numpy.asarray(PIL.Image.open(name).convert('RGB')))")
    picture = np.asarray(picture)
    if picture.ndim != 3 or picture.shape[2] != channels or picture.dtype != np.uint8:
        _refuse(f"picture must be an H x W x {channels} uint8 array for format {format!r}, "
                f"not {picture.ndim}-D {picture.dtype} of shape {picture.shape}")
    if picture.size == 0:
        _refuse(f"a picture must have pixels, not the shape {picture.shape}")
    if picture.strides[2] != 1 or picture.strides[1] != channels:
        picture = np.ascontiguousarray(picture)
    height, width = picture.shape[:2]
    entries = np.empty((height, width), np.uint8)
    distances = np.empty((height, width), np.float32)
    mask = np.empty((height, width), np.uint8)
    view = _Picture(pixels=picture.ctypes.data, width=width, height=height,
                    stride=picture.strides[0], format=code)
    planes = [_Plane(data=array.ctypes.data, size=array.nbytes, stride=array.strides[0])
              for array in (entries, distances, mask)]
    handle, lock = palette._uncolourer(METHODS[method], float(off_palette))
    with lock:
        _check(_lib.thermpal_uncolour(handle, ctypes.byref(view),
                                      *[ctypes.byref(plane) for plane in planes]))
    return entries, distances, mask.view(bool)


class Sequence:
    """Frames of one video: the AGC's state (damping) carried from each frame
    to the next. One thread at a time per Sequence; make one per stream."""

    def __init__(self, palette, *, range="auto", damping=0.0, roi=None, min_span=0, **agc):
        self._handle = None
        if isinstance(palette, np.ndarray):
            _refuse("Sequence takes the palette, and each frame goes to its colour(): "
                    "Sequence(palette, ...), then sequence.colour(frame)")
        _palette_argument("palette", palette, "Sequence(palette, ...)")
        options = _agc(_options(range, damping, roi, min_span), agc)
        handle = ctypes.c_void_p()
        _check(_lib.thermpal_colourer_new(palette._handle, ctypes.byref(options),
                                          ctypes.byref(handle)))
        self._handle = handle
        self._settings = (range, damping, None if roi is None else tuple(roi), min_span)
        self._agc = dict(agc)
        #: The Range of the last frame coloured, None before the first.
        self.last_range = None
        #: The frames coloured since the start or the last reset().
        self.frames = 0

    def __repr__(self):
        range, damping, roi, min_span = self._settings
        agc = "".join(f" {name}={value!r}" for name, value in self._agc.items())
        return (f"<thermpal.Sequence range={range!r} damping={damping!r} roi={roi!r} "
                f"min_span={min_span!r}{agc}: {self.frames} frames, "
                f"last_range={self.last_range!r}>")

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            _lib.thermpal_colourer_free(self._handle)
            self._handle = None

    def reset(self):
        """Starts the sequence again: the next frame is its first."""
        _check(_lib.thermpal_colourer_reset(self._handle))
        self.last_range = None
        self.frames = 0

    def colour(self, frame, *, format="rgb", out=None, with_range=False):
        """Colours the sequence's next frame (as colour() does)."""
        gray, kept = _gray(frame)
        image, result = _image(kept.shape, format, out)
        used = _RangeUsed()
        _check(_lib.thermpal_colourer_next(self._handle, ctypes.byref(gray),
                                           ctypes.byref(image), ctypes.byref(used)))
        self.last_range = Range(_RULE_NAMES.get(used.range, str(used.range)), used.low,
                                used.high)
        self.frames += 1
        return _result(used, result, with_range)

    def curve(self):
        """The tone curve of the last frame coloured: 255 thresholds (uint32),
        the k-th the smallest gray value of entry k or above (65536: none);
        entries_from_curve(curve, frame) gives back each pixel's entry."""
        curve = np.empty(255, np.uint32)
        _check(_lib.thermpal_colourer_curve(
            self._handle, curve.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32))))
        return curve
