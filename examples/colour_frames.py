#!/usr/bin/env python3
"""Colours raw 16-bit thermal frames with numpy and the thermpal module.

    colour_frames.py PALETTE WIDTH HEIGHT [--range RULE] [--damping F]
                     [--format rgb|bgr|bgra|rgba|index] < frames.raw > frames.rgb

Reads little-endian 16-bit frames of WIDTH x HEIGHT from standard input
(e.g. `ffmpeg -i rec.mkv -f rawvideo -pix_fmt gray16le -`), colours them
as one sequence (the AGC's damping carried from frame to frame) and writes
each coloured frame's bytes to standard output (for `ffmpeg -f rawvideo
-pix_fmt rgb24 -s WxH -i - out.mkv`, or a display). Prints the range each
frame used on standard error. To show frames in a window instead, hand each
array to cv2.imshow (with --format bgr) or to Pillow's Image.fromarray.
"""
import argparse
import sys

import numpy as np

import thermpal


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("palette")
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("--range", default="minmax")
    parser.add_argument("--damping", type=float, default=0.0)
    parser.add_argument("--format", default="rgb", choices=sorted(thermpal.FORMATS))
    args = parser.parse_args()

    try:
        palette = thermpal.Palette.from_file(args.palette)
        video = thermpal.Sequence(palette, range=args.range, damping=args.damping)
    except thermpal.Error as error:
        print(f"colour_frames.py: {error}", file=sys.stderr)
        return 2
    frame_bytes = args.width * args.height * 2
    number = 0
    while True:
        data = sys.stdin.buffer.read(frame_bytes)
        if not data:
            return 0
        number += 1
        if len(data) != frame_bytes:
            print(f"colour_frames.py: frame {number} is cut short", file=sys.stderr)
            return 2
        frame = np.frombuffer(data, "<u2").reshape(args.height, args.width)
        image = video.colour(frame, format=args.format)
        used = video.last_range
        print(f"frame {number}: {used.rule} {used.low}:{used.high}", file=sys.stderr)
        sys.stdout.buffer.write(image.tobytes())


if __name__ == "__main__":
    sys.exit(main())
