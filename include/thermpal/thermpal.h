/* thermpal: a thermal camera's captured palette in your own program.
 *
 * Load the 1,024 bytes that palette-probe saves (256 entries of four bytes,
 * in either byte order), then colour 8- or 16-bit gray frames with the same
 * range rules and AGC as palette-apply, into a buffer of your own, as RGB24,
 * BGR24, BGRA32, RGBA32 or palette indices.
 *
 * Conventions:
 *  - every public name starts with thermpal_ or THERMPAL_;
 *  - every call returns a status: THERMPAL_OK (0), or an error whose text
 *    thermpal_strerror gives; on an error nothing is written to any output
 *    buffer and no handle is made, and thermpal_last_error describes it;
 *  - the library keeps no global state: a palette is read-only once made
 *    and may be shared by any number of threads; a colourer (which carries
 *    the AGC's state from frame to frame) is used by one thread at a time;
 *  - structs that may grow start with struct_size, which the caller sets to
 *    sizeof the struct it was compiled with (at least the 1.0 size,
 *    THERMPAL_OPTIONS_SIZE_1_0, THERMPAL_COMPARISON_SIZE_1_0): the library
 *    reads and writes only the first min(struct_size, its own sizeof)
 *    bytes, and fields the caller's struct lacks take their defaults, so a
 *    program built against 1.0 runs unchanged with any 1.x library. Zero in
 *    every other field is the default.
 *
 * See docs/library.md for the full description and examples. */
#ifndef THERMPAL_H
#define THERMPAL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(THERMPAL_STATIC)
#define THERMPAL_API
#elif defined(THERMPAL_BUILDING)
#define THERMPAL_API __declspec(dllexport)
#else
#define THERMPAL_API __declspec(dllimport)
#endif
#elif defined(THERMPAL_BUILDING) && defined(__GNUC__)
#define THERMPAL_API __attribute__((visibility("default")))
#else
#define THERMPAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define THERMPAL_VERSION_MAJOR 1
#define THERMPAL_VERSION_MINOR 1
#define THERMPAL_VERSION_PATCH 0

/* Status codes. New codes may be added in 1.x; treat any non-zero as failure. */
enum thermpal_status {
    THERMPAL_OK = 0,
    THERMPAL_ERR_NULL = 1,          /* a required pointer is null */
    THERMPAL_ERR_ARGUMENT = 2,      /* a value out of range: size, stride, format, rule, option */
    THERMPAL_ERR_BUFFER_SIZE = 3,   /* the output buffer is smaller than the result */
    THERMPAL_ERR_OVERFLOW = 4,      /* sizes whose product does not fit in size_t */
    THERMPAL_ERR_NO_MEMORY = 5,     /* an allocation failed */
    THERMPAL_ERR_FILE = 6,          /* a file could not be opened or read */
    THERMPAL_ERR_PALETTE_SIZE = 7,  /* palette data is not exactly 1,024 bytes */
    THERMPAL_ERR_PARSE = 8,         /* a text (a range rule) is not understood */
    THERMPAL_ERR_STRUCT_SIZE = 9    /* struct_size is smaller than the 1.0 struct */
};

/* A fixed English sentence for a status; never null. */
THERMPAL_API const char* thermpal_strerror(int status);

/* One English sentence on the last call of this thread that failed: the
 * argument, its value and its bounds, or for a file its path and the
 * system's reason. "" before any call has failed; never null. Valid until
 * the thread's next failing call. */
THERMPAL_API const char* thermpal_last_error(void);

/* The library's version: major * 10000 + minor * 100 + patch, and "1.0.0". */
THERMPAL_API unsigned thermpal_version(void);
THERMPAL_API const char* thermpal_version_string(void);

/* --- The palette --------------------------------------------------------- */

#define THERMPAL_PALETTE_BYTES 1024
#define THERMPAL_ENTRY_COUNT 256

/* The order of an entry's four bytes. */
enum thermpal_byte_order {
    THERMPAL_ORDER_BGRA = 0, /* blue, green, red, reserved: the camera SDK's own */
    THERMPAL_ORDER_RGBA = 1  /* red, green, blue, fourth byte */
};

typedef struct thermpal_palette thermpal_palette;

/* From the captured bytes, which must be exactly THERMPAL_PALETTE_BYTES. */
THERMPAL_API int thermpal_palette_from_bytes(const void* bytes, size_t size, int byte_order,
                                             thermpal_palette** palette);
/* From a file named in UTF-8 (on Windows too), exactly 1,024 bytes long. */
THERMPAL_API int thermpal_palette_from_file(const char* path_utf8, int byte_order,
                                            thermpal_palette** palette);
/* Frees a palette; null is allowed. */
THERMPAL_API void thermpal_palette_free(thermpal_palette* palette);
/* Its 256 colours, red, green, blue for each entry: 768 bytes. */
THERMPAL_API int thermpal_palette_colours(const thermpal_palette* palette, uint8_t rgb[768]);
/* The captured bytes as loaded: 1,024 bytes. */
THERMPAL_API int thermpal_palette_bytes(const thermpal_palette* palette, uint8_t bytes[1024]);

/* --- Range rules and AGC ------------------------------------------------- */

/* Which gray values map to which palette entries (docs/palette-apply.md). */
enum thermpal_range_kind {
    THERMPAL_RANGE_AUTO = 0,       /* DIRECT for 8-bit frames, MINMAX for 16-bit ones */
    THERMPAL_RANGE_DIRECT = 1,     /* value v takes entry min(v, 255) */
    THERMPAL_RANGE_MINMAX = 2,     /* the frame's lowest value to entry 0, highest to 255 */
    THERMPAL_RANGE_PERCENTILE = 3, /* percent of the pixels clipped, half at each end */
    THERMPAL_RANGE_FIXED = 4,      /* fixed_low to entry 0, fixed_high to 255 */
    THERMPAL_RANGE_HISTEQ = 5,     /* histogram equalisation */
    THERMPAL_RANGE_PLATEAU = 6     /* equalisation, each histogram bin clipped at plateau */
};

typedef struct thermpal_options {
    size_t struct_size;   /* sizeof(thermpal_options) */
    int range;            /* enum thermpal_range_kind */
    double percent;       /* PERCENTILE: 0 <= percent < 100 (0.35 is palette-apply's default) */
    uint32_t fixed_low;   /* FIXED: 0 <= fixed_low < fixed_high <= 65535 */
    uint32_t fixed_high;
    uint32_t plateau;     /* PLATEAU: the largest count a bin keeps, >= 1 */
    /* AGC across the frames of one colourer's sequence (docs/library.md). */
    double damping;       /* 0 <= damping < 1: smooths the range from frame to frame */
    uint32_t roi_x;       /* region the rule looks at, wholly inside the frame, at least */
                          /* 1 x 1; all four 0: the whole frame */
    uint32_t roi_y;
    uint32_t roi_width;
    uint32_t roi_height;
    uint32_t min_span;    /* MINMAX, PERCENTILE: the narrowest range, 0 (none) to 65535 */
    /* Since 1.1: the AGC's parameter set (docs/palette-apply.md defines each
     * to the rounding). Zero in every one of them is 1.0's behaviour. */
    double tail_low;         /* MINMAX, PERCENTILE, HISTEQ, PLATEAU: percent of the pixels */
    double tail_high;        /* cut off below lo and above hi; 0 <= each, sum < 100 */
    double max_gain;         /* every rule but DIRECT: the curve's steepest slope in entries */
                             /* per count, 0 (none) or 0 < max_gain <= 255 */
    double linear_percent;   /* HISTEQ, PLATEAU: 0 to 100, the linear curve's share */
    int plateau_mode;        /* PLATEAU: enum thermpal_plateau_mode */
    uint32_t detail_threshold; /* HISTEQ, PLATEAU: count only pixels whose local detail */
                               /* is at least this many counts; 0 counts every pixel */
    double time_constant;    /* seconds, >= 0: the AGC's damping as a time constant, */
    double frame_interval;   /* with the seconds between frames (> 0 when it is set) */
    double dde_gain;         /* detail enhancement: 0 (off) or 0 < dde_gain <= 16 entries */
                             /* per count of detail */
    uint32_t dde_radius;     /* its filter's radius in pixels, 1 to 32 (0: 2) */
    uint32_t dde_headroom;   /* entries kept free for the detail at each end, 0 to 64 */
    uint32_t dde_edge;       /* counts: a step well above this is an edge, kept in the */
                             /* base; 1 to 65535 (0: 32) */
} thermpal_options;

/* Where plateau's clipped counts go. */
enum thermpal_plateau_mode {
    THERMPAL_PLATEAU_DROP = 0,    /* dropped (1.0) */
    THERMPAL_PLATEAU_EVEN = 1,    /* spread evenly over every value from lo to hi */
    THERMPAL_PLATEAU_OCCUPIED = 2 /* spread evenly over the values that have counts */
};

/* The smallest struct_size accepted, fixed for all 1.x whatever fields
 * later versions add: version 1.0's sizeof, the end of its last field
 * padded to a multiple of eight bytes as its doubles align it (72 on 64-bit
 * systems, Windows' included). */
#define THERMPAL_SIZE_1_0(end) (((end) + sizeof(double) - 1) / sizeof(double) * sizeof(double))
#define THERMPAL_OPTIONS_SIZE_1_0 \
    THERMPAL_SIZE_1_0(offsetof(thermpal_options, min_span) + sizeof(uint32_t))

/* Reads palette-apply's --range text (minmax, percentile[=P], fixed=LO:HI,
 * histeq, plateau=N) into options->range and its parameters; the other
 * fields are left as they are. */
THERMPAL_API int thermpal_parse_range(const char* text, thermpal_options* options);

/* --- Frames and colouring ------------------------------------------------ */

/* A gray frame: rows top to bottom, stride bytes apart (>= width * bytes
 * per pixel); 16-bit values in the machine's own byte order. */
typedef struct thermpal_gray {
    const void* pixels;
    uint32_t width;
    uint32_t height;
    size_t stride;
    int bit_depth; /* 8 or 16 */
} thermpal_gray;

enum thermpal_pixel_format {
    THERMPAL_RGB24 = 1,  /* red, green, blue */
    THERMPAL_BGR24 = 2,  /* blue, green, red: OpenCV, Windows' 24-bit bitmaps */
    THERMPAL_BGRA32 = 3, /* blue, green, red, 255: Windows' 32-bit bitmaps, Direct2D */
    THERMPAL_RGBA32 = 4, /* red, green, blue, 255 */
    THERMPAL_INDEX8 = 5  /* the palette entry, one byte */
};

/* The caller's output: rows stride bytes apart (>= width * bytes per pixel);
 * size, the buffer's length, must hold stride * (height - 1) + one row.
 * Bytes between rows are left as they are. */
typedef struct thermpal_image {
    void* pixels;
    size_t size;
    size_t stride;
    int format; /* enum thermpal_pixel_format */
} thermpal_image;

/* What the rule made of a frame: the gray values that map to entry 0 and
 * to entry 255 (for HISTEQ and PLATEAU, the lowest and highest value of
 * the frame, or of its region), and the rule actually used (AUTO resolved). */
typedef struct thermpal_range_used {
    int range; /* enum thermpal_range_kind */
    uint32_t low;
    uint32_t high;
} thermpal_range_used;

/* Colours one frame on its own: no AGC state (damping then has no effect;
 * the region and min_span apply). Reentrant; used may be null. */
THERMPAL_API int thermpal_colour(const thermpal_palette* palette, const thermpal_options* options,
                                 const thermpal_gray* frame, const thermpal_image* output,
                                 thermpal_range_used* used);

/* The tone curve that coloured a frame, as 255 thresholds: thresholds[k - 1]
 * is the smallest gray value that takes entry k or above (65536 when none
 * does), so a value v takes the entry given by the number of thresholds at
 * or below v. Since 1.1. With detail enhancement it is the curve of the
 * frame's smoothed base, before the detail is added (docs/palette-apply.md). */
#define THERMPAL_CURVE_THRESHOLDS 255

/* thermpal_colour, and the curve it used. Since 1.1. */
THERMPAL_API int thermpal_colour_curve(const thermpal_palette* palette,
                                       const thermpal_options* options,
                                       const thermpal_gray* frame, const thermpal_image* output,
                                       thermpal_range_used* used, uint32_t thresholds[255]);

/* A sequence of frames, the AGC's state carried from each to the next. It
 * keeps its own copy of the palette and options. */
typedef struct thermpal_colourer thermpal_colourer;

THERMPAL_API int thermpal_colourer_new(const thermpal_palette* palette,
                                       const thermpal_options* options,
                                       thermpal_colourer** colourer);
THERMPAL_API void thermpal_colourer_free(thermpal_colourer* colourer);
/* Starts a new sequence: the next frame is its first. */
THERMPAL_API int thermpal_colourer_reset(thermpal_colourer* colourer);
/* Colours the sequence's next frame. On an error the state is unchanged. */
THERMPAL_API int thermpal_colourer_next(thermpal_colourer* colourer, const thermpal_gray* frame,
                                        const thermpal_image* output, thermpal_range_used* used);

/* The curve that coloured the colourer's last frame; THERMPAL_ERR_ARGUMENT
 * before its first frame (or since its reset). Since 1.1. */
THERMPAL_API int thermpal_colourer_curve(const thermpal_colourer* colourer,
                                         uint32_t thresholds[255]);

/* --- Export formats and comparison --------------------------------------- */

enum thermpal_export_format {
    THERMPAL_EXPORT_SWATCH_PNG = 1, /* 256 x 32 PNG swatch */
    THERMPAL_EXPORT_CSV = 2,
    THERMPAL_EXPORT_GIMP_PALETTE = 3, /* .gpl */
    THERMPAL_EXPORT_IMAGEJ_LUT = 4,   /* .lut, 768 bytes */
    THERMPAL_EXPORT_OPENCV_BGR = 5,   /* applyColorMap's table, 768 bytes */
    THERMPAL_EXPORT_ADOBE_ACT = 6,
    THERMPAL_EXPORT_JASC_PAL = 7,
    THERMPAL_EXPORT_PARAVIEW_JSON = 8,
    THERMPAL_EXPORT_CUBE_LUT = 9,
    THERMPAL_EXPORT_GIMP_GRADIENT = 10,
    THERMPAL_EXPORT_CURVES_PNG = 11
};

/* Makes one format in memory. name (UTF-8, may be null for "palette") goes
 * into the formats that carry one. *size is set to the length needed; with
 * buffer null nothing else is done, and THERMPAL_ERR_BUFFER_SIZE (buffer
 * untouched) when capacity is short. */
THERMPAL_API int thermpal_export(const thermpal_palette* palette, int format, const char* name,
                                 void* buffer, size_t capacity, size_t* size);

typedef struct thermpal_comparison {
    size_t struct_size;             /* sizeof(thermpal_comparison) */
    double delta_e[256];            /* CIEDE2000 of A's and B's entry k */
    int differing_entries;          /* entries whose colours differ at all */
    int visibly_differing_entries;  /* deltaE above 1 */
    int largest_entry;              /* first entry of the largest deltaE; -1 when none differ */
    double largest_delta_e;
    double mean_delta_e;
    int fourth_byte_differences;
    /* How B is A rearranged, looked for when the colours differ. */
    int reversed;          /* B's entry k is A's entry 255 - k */
    int swapped;           /* red and blue swapped */
    int rotation;          /* 0, or B is A rotated: +k, B's entry k is A's entry 0 */
    int reversed_swapped;
    int swapped_rotation;
} thermpal_comparison;

/* The smallest struct_size accepted: version 1.0's sizeof (2112 on 64-bit
 * systems). */
#define THERMPAL_COMPARISON_SIZE_1_0 \
    THERMPAL_SIZE_1_0(offsetof(thermpal_comparison, swapped_rotation) + sizeof(int))

THERMPAL_API int thermpal_compare(const thermpal_palette* a, const thermpal_palette* b,
                                  thermpal_comparison* comparison);

/* --- From a coloured picture back to entries ----------------------------- */

/* How each pixel's entry is found (docs/library.md). */
enum thermpal_uncolour_method {
    THERMPAL_UNCOLOUR_CURVE = 0,  /* for JPEG too: the colour projected onto the palette's */
                                  /* curve, chroma weighed down, neighbours averaged */
    THERMPAL_UNCOLOUR_NEAREST = 1 /* the entry whose colour is nearest in CIELAB, exactly */
};

/* Since 1.1. */
typedef struct thermpal_uncolour_options {
    size_t struct_size;  /* sizeof(thermpal_uncolour_options) */
    int method;          /* enum thermpal_uncolour_method */
    double off_palette;  /* CIEDE2000 to the chosen entry above which a pixel is off */
                         /* the palette, 0 < off_palette <= 200; 0: the default, 10 */
} thermpal_uncolour_options;

/* The smallest struct_size accepted: version 1.1's sizeof (24 on 64-bit
 * systems). */
#define THERMPAL_UNCOLOUR_OPTIONS_SIZE_1_1 \
    THERMPAL_SIZE_1_0(offsetof(thermpal_uncolour_options, off_palette) + sizeof(double))

/* A coloured picture: rows top to bottom, stride bytes apart (>= width *
 * bytes per pixel), format THERMPAL_RGB24 to THERMPAL_RGBA32 (the fourth
 * byte is ignored). Since 1.1. */
typedef struct thermpal_picture {
    const void* pixels;
    uint32_t width;
    uint32_t height;
    size_t stride;
    int format;
} thermpal_picture;

/* One output value per pixel, rows stride bytes apart (>= width * the
 * value's size); size must hold stride * (height - 1) + one row. Since 1.1. */
typedef struct thermpal_plane {
    void* data;
    size_t size;
    size_t stride;
} thermpal_plane;

/* Holds the palette's lookup tables (built when it is made, some tens of
 * milliseconds) and a cache of the colours seen: made once, used for any
 * number of pictures by one thread at a time. Since 1.1. */
typedef struct thermpal_uncolourer thermpal_uncolourer;

THERMPAL_API int thermpal_uncolourer_new(const thermpal_palette* palette,
                                         const thermpal_uncolour_options* options,
                                         thermpal_uncolourer** uncolourer);
THERMPAL_API void thermpal_uncolourer_free(thermpal_uncolourer* uncolourer);
/* Per pixel: its entry (uint8_t), the CIEDE2000 distance from its colour to
 * that entry's (float), and 1 where it is off the palette, else 0 (uint8_t).
 * Any of the three planes may be null. Since 1.1. */
THERMPAL_API int thermpal_uncolour(thermpal_uncolourer* uncolourer,
                                   const thermpal_picture* picture,
                                   const thermpal_plane* entries,
                                   const thermpal_plane* distances,
                                   const thermpal_plane* mask);

/* How well a palette reads back from pictures. Since 1.1. */
typedef struct thermpal_invertibility {
    size_t struct_size;     /* sizeof(thermpal_invertibility) */
    double closest_delta_e; /* the smallest CIEDE2000 between two entries more than 8 apart */
    int closest_first;      /* those two entries, first < second */
    int closest_second;
    int identical_pairs;    /* pairs of entries of exactly the same colour */
    int first_identical;    /* the first such pair; -1 when none */
    int second_identical;
    int ambiguous;          /* 1 when identical entries make even a lossless picture */
                            /* ambiguous, or closest_delta_e is below 3, a JPEG's noise */
} thermpal_invertibility;

/* The smallest struct_size accepted: version 1.1's sizeof (40 on 64-bit
 * systems). */
#define THERMPAL_INVERTIBILITY_SIZE_1_1 \
    THERMPAL_SIZE_1_0(offsetof(thermpal_invertibility, ambiguous) + sizeof(int))

THERMPAL_API int thermpal_invertibility_of(const thermpal_palette* palette,
                                           thermpal_invertibility* invertibility);

#ifdef __cplusplus
}
#endif

#endif /* THERMPAL_H */
