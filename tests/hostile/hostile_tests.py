#!/usr/bin/python3
"""Hostile frame files given to palette-apply: damaged, cut short, forged
and huge PNGs, PGMs and raw files. Each must be refused with status 2, one
line on standard error naming the file, and nothing written, also when
good frames come before it on the command line. Where a damaged PNG is in
question, libpng (through OpenCV) and Pillow are asked too, and must refuse
it as well.

    hostile_tests.py --exe PATH [--launcher ARG]... --version V --corpus DIR
                     --export PATH --compare PATH [TestClass ...]

--exe is palette-apply; --corpus the fuzzing corpora's root (fuzz/corpus),
whose every file is run through the programs (palette-export and
palette-compare too) as its harness takes it.
"""
import io
import os
import shutil
import struct
import sys
import time
import zlib

import cv2
import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import toolkit_harness as harness  # noqa: E402
from toolkit_harness import directory_snapshot, read_file, run, write_file  # noqa: E402

GNU_TIME = "/usr/bin/time"
PALETTE = bytes(b for k in range(256) for b in (k, 255 - k, (k * k) >> 8, 0))
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, rows_data, extra_before_idat=b"", interlace=0):
    """A gray PNG from its filtered rows (filter byte included)."""
    header = struct.pack(">IIBBBBB", width, height, depth, 0, 0, 0, interlace)
    return (SIGNATURE + chunk(b"IHDR", header) + extra_before_idat +
            chunk(b"IDAT", zlib.compress(rows_data)) + chunk(b"IEND", b""))


def frame16(width=64, height=48):
    return np.random.default_rng(7).integers(0, 65536, (height, width)).astype(np.uint16)


def encoded(frame):
    ok, data = cv2.imencode(".png", frame)
    assert ok
    return data.tobytes()


def chunks(data):
    """(offset, kind, length) of each chunk of a PNG."""
    offset, found = 8, []
    while offset + 8 <= len(data):
        length = struct.unpack(">I", data[offset:offset + 4])[0]
        found.append((offset, data[offset + 4:offset + 8], length))
        offset += 12 + length
    return found


def flipped(data, offset, bit):
    damaged = bytearray(data)
    damaged[offset] ^= 1 << bit
    return bytes(damaged)


def opencv_refuses(data):
    return cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED) is None


def pillow_refuses(data):
    try:
        with Image.open(io.BytesIO(data)) as picture:
            picture.load()
    except Exception:  # noqa: BLE001 - any refusal counts
        return True
    return False


class ScratchTestCase(harness.ScratchTestCase):
    scratch_prefix = "palette-hostile-"

    def scratch(self):
        directory = super().scratch()
        write_file(os.path.join(directory, "official_palette_live.bin"), PALETTE)
        os.mkdir(os.path.join(directory, "out"))
        cv2.imwrite(os.path.join(directory, "good.png"), frame16(16, 8))
        return directory

    def assert_refused(self, directory, name, args=(), expected=None):
        """name, after a good frame, refused: status 2, one line naming it,
        nothing written. Returns the line."""
        before = directory_snapshot(directory)
        status, out, err = run(["--out-dir", "out"] + list(args) + ["good.png", name], directory)
        self.assertEqual((status, out), (2, ""), err)
        self.assertRegex(err, r"\Apalette-apply: [^\n]+\n\Z")
        self.assertIn(name, err)
        if expected:
            self.assertIn(expected, err)
        self.assertEqual(directory_snapshot(directory), before)
        return err


def deflater_output(data):
    """data as one raw deflate stream, no zlib header or trailer."""
    deflater = zlib.compressobj(wbits=-15)
    return deflater.compress(data) + deflater.flush()


class DamagedPngTests(ScratchTestCase):
    """Damage of every kind in a 64 x 48 16-bit PNG written by libpng."""

    def refused_everywhere(self, cases, libpng_too=True):
        directory = self.scratch()
        for label, data in cases:
            with self.subTest(label):
                if libpng_too:
                    self.assertTrue(opencv_refuses(data), "OpenCV reads it")
                write_file(os.path.join(directory, "damaged.png"), data)
                self.assert_refused(directory, "damaged.png")

    def test_single_bit_flips_in_pixel_data_and_header(self):
        good = encoded(frame16())
        (_, _, _), (idat, kind, length) = chunks(good)[:2]
        self.assertEqual(kind, b"IDAT")
        cases = []
        # Pixel data, from its zlib header to its Adler-32.
        for fraction in (0.0, 0.05, 0.2, 0.4, 0.6, 0.8, 0.99):
            offset = idat + 8 + int(fraction * (length - 1))
            cases.append(("pixel byte %d" % offset, flipped(good, offset, 3)))
        cases.append(("adler-32", flipped(good, idat + 8 + length - 1, 0)))
        cases.append(("IDAT's CRC", flipped(good, idat + 8 + length, 7)))
        cases.append(("IDAT's length", flipped(good, idat + 3, 1)))
        # The image header: width, height, depth, colour type, compression,
        # filter, interlace, its CRC.
        for offset, bit in ((18, 0), (19, 2), (22, 1), (23, 0), (24, 4), (25, 1), (26, 0),
                            (27, 0), (28, 0), (30, 5)):
            cases.append(("header byte %d bit %d" % (offset, bit), flipped(good, offset, bit)))
        self.refused_everywhere(cases)
        # Pillow inflates the pixel data whole, to its Adler-32.
        for label, data in cases[:8]:
            with self.subTest("pillow " + label):
                self.assertTrue(pillow_refuses(data))

    def test_truncations(self):
        good = encoded(frame16())
        idat, _, length = chunks(good)[1]
        cuts = (8, 20, 33, idat + 4, idat + 8 + length // 2, idat + 8 + length,
                len(good) - 12, len(good) - 1)
        self.refused_everywhere([("cut at %d" % cut, good[:cut]) for cut in cuts])

    def test_forged_but_checksummed_pngs(self):
        # Every CRC and Adler-32 right, the content wrong.
        rows = b"".join(b"\0" + bytes(range(16)) for _ in range(8))
        wrong_filter = b"\0" + bytes(range(16)) + b"\x05" + bytes(range(16)) + rows[34:]
        self.assertEqual(len(wrong_filter), len(rows))
        header = struct.pack(">IIBBBBB", 16, 8, 8, 0, 0, 0, 0)
        stream = zlib.compress(rows)
        bad_adler = stream[:-1] + bytes([stream[-1] ^ 1])
        cases = [
            ("a foreign critical chunk", png(16, 8, 8, rows, chunk(b"ABCD", b"x"))),
            ("a bad filter type", png(16, 8, 8, wrong_filter)),
            ("too little pixel data", png(16, 8, 8, rows[:-17])),
            ("8-bit rows in a 16-bit header", png(16, 8, 16, rows)),
            ("no IDAT", SIGNATURE + chunk(b"IHDR", header) + chunk(b"IEND", b"")),
            ("an empty IDAT", SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", b"") +
             chunk(b"IEND", b"")),
            ("no IEND", SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", stream)),
            ("interlace method 2", png(16, 8, 8, rows, interlace=2)),
        ]
        self.refused_everywhere(cases)
        # libpng only warns of these, and reads them.
        stricter = [
            ("too much pixel data", png(16, 8, 8, rows + rows[:17])),
            ("the Adler-32 in its own IDAT", SIGNATURE + chunk(b"IHDR", header) +
             chunk(b"IDAT", stream[:-4]) + chunk(b"IDAT", bad_adler[-4:]) + chunk(b"IEND", b"")),
            ("bytes after the zlib stream", SIGNATURE + chunk(b"IHDR", header) +
             chunk(b"IDAT", stream + b"more") + chunk(b"IEND", b"")),
            ("a bad CRC in an ancillary chunk",
             png(16, 8, 8, rows, chunk(b"tEXt", b"a\0b")[:-1] + b"\0")),
        ]
        self.refused_everywhere(stricter, libpng_too=False)
        # zlib itself refuses the stream with the wrong Adler-32.
        with self.assertRaisesRegex(zlib.error, "incorrect data check"):
            zlib.decompress(bad_adler)

    def test_pixel_data_padded_past_any_encoders_need_is_refused_not_held(self):
        # A valid zlib stream with empty stored blocks (5 bytes each) ahead of
        # 136 bytes of rows. The reader holds a PNG's pixel data to check it
        # whole, so it refuses more than twice the rows plus 64 KiB rather
        # than keep whatever a file holds; just under that, it reads it.
        rows = b"".join(b"\0" + bytes(range(16)) for _ in range(8))
        header = struct.pack(">IIBBBBB", 16, 8, 8, 0, 0, 0, 0)

        def padded_png(empty_blocks):
            stream = (b"\x78\x01" + b"\x00\x00\x00\xff\xff" * empty_blocks +
                      deflater_output(rows) + struct.pack(">I", zlib.adler32(rows)))
            self.assertEqual(zlib.decompress(stream), rows)
            return len(stream), (SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", stream) +
                                 chunk(b"IEND", b""))

        limit = 2 * len(rows) + 65536
        directory = self.scratch()
        over, data = padded_png(14000)
        self.assertGreater(over, limit)
        write_file(os.path.join(directory, "padded.png"), data)
        self.assert_refused(directory, "padded.png", expected="far longer than its rows can need")
        under, data = padded_png(13000)
        self.assertLessEqual(under, limit)
        write_file(os.path.join(directory, "under.png"), data)
        status, _, err = run(["--out-dir", "out", "under.png"], directory)
        self.assertEqual((status, err), (0, ""))
        picture = cv2.imread(os.path.join(directory, "out", "under.png"))
        # An 8-bit value takes its own entry, whose blue is the entry: each
        # row is 0 to 15.
        expected = np.tile(np.arange(16, dtype=np.uint8), (8, 1))
        self.assertTrue(np.array_equal(picture[:, :, 0], expected))

    def test_interlaced_and_split_pngs_still_read(self):
        # The reader's own checks must not refuse sound files libpng reads:
        # the pixel data (read ahead whole, then handed to the decoder as
        # stored blocks of at most 65,535 bytes) in any shape of IDAT run.
        directory = self.scratch()

        def rows_of(frame):
            return b"".join(b"\0" + row.astype(">u2").tobytes() for row in frame)

        def gray16(frame, idat_run, after=b""):
            height, width = frame.shape
            header = struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0)
            return (SIGNATURE + chunk(b"IHDR", header) +
                    b"".join(chunk(b"IDAT", piece) for piece in idat_run) + after +
                    chunk(b"IEND", b""))

        frame = frame16(37, 23)
        stream = zlib.compress(rows_of(frame))
        # 510 rows of 257 bytes: exactly two stored blocks' worth.
        block_multiple = frame16(128, 510)
        self.assertEqual(len(rows_of(block_multiple)), 2 * 65535)
        large = frame16(300, 200)
        files = [
            ("split.png", frame, gray16(frame, [stream[i:i + 100]
                                                for i in range(0, len(stream), 100)])),
            ("empty-chunks.png", frame, gray16(frame, [b"", stream[:50], b"", stream[50:], b""])),
            ("adler-alone.png", frame, gray16(frame, [stream[:-4], stream[-4:]])),
            ("text-after.png", frame, gray16(frame, [stream], chunk(b"tEXt", b"k\0v"))),
            ("stored.png", large, gray16(large, [zlib.compress(rows_of(large), 0)])),
            ("block-multiple.png", block_multiple,
             gray16(block_multiple, [zlib.compress(rows_of(block_multiple))])),
            ("bytes-after-end.png", frame, gray16(frame, [stream]) + b"trailing"),
            # Made by hand: Adam7, seven passes.
            ("adam7.png", frame, adam7_png(frame)),
        ]
        for name, expected_frame, data in files:
            with self.subTest(name):
                write_file(os.path.join(directory, name), data)
                decoded = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
                self.assertTrue(np.array_equal(decoded, expected_frame))
                status, _, err = run(["--out-dir", "out", "--range", "fixed=0:65535", name],
                                     directory)
                self.assertEqual((status, err), (0, ""))
                picture = cv2.imread(os.path.join(directory, "out", name))
                expected = np.floor(255.0 * expected_frame / 65535 + 0.5).astype(np.uint8)
                # The palette's blue is its entry.
                self.assertTrue(np.array_equal(picture[:, :, 0], expected))


    def test_structured_mutations_are_read_as_libpng_reads_them_or_refused(self):
        # The kinds of damage that once crashed the reader (a failure with no
        # reason text) or were coloured silently: header fields changed with
        # their CRC made right, scanlines altered and compressed again,
        # chunks split, duplicated, moved and foreign. Each file must be
        # refused with a reason, or read to exactly the pixels libpng reads.
        directory = self.scratch()
        cases = structured_mutations()
        self.assertGreater(len(cases), 30)
        read = refused = 0
        for label, data in cases:
            with self.subTest(label):
                write_file(os.path.join(directory, "mutant.png"), data)
                before = directory_snapshot(directory)
                status, out, err = run(["--out-dir", "out", "mutant.png"], directory)
                if status == 2:
                    refused += 1
                    self.assertEqual(out, "")
                    self.assertRegex(err, r"\Apalette-apply: [^\n]*'mutant\.png'[^\n]*\w[^\n]*\n\Z")
                    self.assertEqual(directory_snapshot(directory), before)
                    continue
                read += 1
                self.assertEqual((status, err), (0, ""))
                decoded = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
                self.assertIsNotNone(decoded, "read here, refused by libpng")
                self.assertEqual(decoded.ndim, 2)
                picture = cv2.imread(os.path.join(directory, "out", "mutant.png"))
                # The palette's blue is the entry: an 8-bit value's own, a
                # 16-bit frame's under minmax.
                expected = decoded.astype(np.float64)
                if decoded.dtype == np.uint16:
                    low, high = expected.min(), expected.max()
                    expected = np.floor(255.0 * (expected - low) / max(high - low, 1) + 0.5)
                self.assertTrue(np.array_equal(picture[:, :, 0], expected.astype(np.uint8)))
                os.remove(os.path.join(directory, "out", "mutant.png"))
        # Both outcomes occur: the table is no list of refusals only.
        self.assertGreater(read, 3)
        self.assertGreater(refused, 10)


def structured_mutations():
    """(label, PNG bytes): a 13 x 7 frame, 8- and 16-bit, mutated."""
    result = []
    rng = np.random.default_rng(11)
    for depth in (8, 16):
        width, height = 13, 7
        frame = rng.integers(0, 2 ** depth, (height, width))
        sample = ">u2" if depth == 16 else "u1"
        rows = [frame[y].astype(sample).tobytes() for y in range(height)]

        def build(header_fields=None, filtered=None, chunk_list=None):
            fields = dict(width=width, height=height, depth=depth, colour=0, compression=0,
                          filter=0, interlace=0)
            fields.update(header_fields or {})
            header = struct.pack(">IIBBBBB", fields["width"], fields["height"], fields["depth"],
                                 fields["colour"], fields["compression"], fields["filter"],
                                 fields["interlace"])
            data = filtered if filtered is not None else b"".join(b"\0" + row for row in rows)
            ihdr, idat, iend = (chunk(b"IHDR", header), chunk(b"IDAT", zlib.compress(data)),
                                chunk(b"IEND", b""))
            parts = chunk_list(ihdr, idat, iend, zlib.compress(data)) if chunk_list else [
                ihdr, idat, iend]
            return SIGNATURE + b"".join(parts)

        name = "%d-bit " % depth
        for field, values in (("width", (width - 1, width + 1, 0)),
                              ("height", (height - 1, height + 1, 0)),
                              ("depth", (1, 2, 4, 8 if depth == 16 else 16, 7)),
                              ("colour", (1, 2, 3, 4, 6, 7)), ("compression", (1,)),
                              ("filter", (1,)), ("interlace", (1, 2))):
            for value in values:
                result.append((name + "%s %d" % (field, value), build({field: value})))
        # Scanlines: each valid filter type on the same bytes (a valid file
        # of other pixels), invalid ones, rows one byte short or long.
        for kind in (1, 2, 3, 4, 5, 255):
            filtered = b"".join(bytes([kind]) + row for row in rows)
            result.append((name + "filter byte %d on every row" % kind, build(filtered=filtered)))
        result.append((name + "a row a byte short", build(filtered=b"".join(
            b"\0" + row for row in rows)[:-1])))
        result.append((name + "a row a byte long", build(filtered=b"".join(
            b"\0" + row for row in rows) + b"\0")))
        # Chunks.
        text = chunk(b"tEXt", b"Comment\0x")
        foreign_ancillary = chunk(b"abCD", b"xyz")
        layouts = {
            "IDAT split in three": lambda h, d, e, z: [h, chunk(b"IDAT", z[:5]),
                                                       chunk(b"IDAT", z[5:9]),
                                                       chunk(b"IDAT", z[9:]), e],
            "IDAT split, empty IDAT between": lambda h, d, e, z: [
                h, chunk(b"IDAT", z[:7]), chunk(b"IDAT", b""), chunk(b"IDAT", z[7:]), e],
            "IDAT twice": lambda h, d, e, z: [h, d, d, e],
            "IHDR twice": lambda h, d, e, z: [h, h, d, e],
            "IEND twice": lambda h, d, e, z: [h, d, e, e],
            "IDAT before IHDR": lambda h, d, e, z: [d, h, e],
            "no IHDR": lambda h, d, e, z: [d, e],
            "text before and after IDAT": lambda h, d, e, z: [h, text, d, text, e],
            "foreign ancillary chunk": lambda h, d, e, z: [h, foreign_ancillary, d, e],
            "foreign critical chunk after IDAT": lambda h, d, e, z: [
                h, d, chunk(b"ABCD", b""), e],
            "PLTE in a gray PNG": lambda h, d, e, z: [h, chunk(b"PLTE", bytes(6)), d, e],
            "text between split IDATs": lambda h, d, e, z: [
                h, chunk(b"IDAT", z[:6]), text, chunk(b"IDAT", z[6:]), e],
            "chunk length past the end": lambda h, d, e, z: [
                h, struct.pack(">I", 1 << 30) + d[4:], e],
            "a huge metadata chunk declared": lambda h, d, e, z: [
                h, struct.pack(">I", 0x7fffffff) + b"zTXt" + b"k\0\0", d, e],
        }
        for label, layout in layouts.items():
            result.append((name + label, build(chunk_list=layout)))
    return result


def adam7_png(frame):
    """A 16-bit gray PNG of the frame, interlaced (Adam7), no filters."""
    height, width = frame.shape
    passes = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
              (1, 0, 2, 2), (0, 1, 1, 2))
    data = b""
    for x0, y0, dx, dy in passes:
        part = frame[y0::dy, x0::dx]
        if part.size:
            data += b"".join(b"\0" + row.astype(">u2").tobytes() for row in part)
    header = struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 1)
    return (SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(data)) +
            chunk(b"IEND", b""))


class LargeFrameTests(ScratchTestCase):
    def test_a_30000_square_16_bit_png_is_refused_at_once(self):
        # Valid and all zeros, 1.7 MB: 900 million pixels declared.
        directory = self.scratch()
        compressor = zlib.compressobj(9)
        row = bytes(1 + 2 * 30000)
        stream = b"".join(compressor.compress(row) for _ in range(30000)) + compressor.flush()
        header = struct.pack(">IIBBBBB", 30000, 30000, 16, 0, 0, 0, 0)
        write_file(os.path.join(directory, "huge.png"), SIGNATURE + chunk(b"IHDR", header) +
                   chunk(b"IDAT", stream) + chunk(b"IEND", b""))
        started = time.monotonic()
        err = self.assert_refused(directory, "huge.png", expected="30000x30000")
        elapsed = time.monotonic() - started
        self.assertIn("67108864", err)
        if not harness.LAUNCHER:
            # Under wine, starting wine alone takes about that long.
            self.assertLess(elapsed, 0.5)
        if not harness.LAUNCHER and os.access(GNU_TIME, os.X_OK):
            report = os.path.join(self.scratch(), "peak")
            status, _, _ = run(["--out-dir", "out", "huge.png"], directory,
                               launcher=[GNU_TIME, "-f", "%M", "-o", report])
            self.assertEqual(status, 2)
            self.assertLess(int(read_file(report).split()[-1]), 64 * 1024)

    def test_declared_sizes_past_the_limit_or_overflowing(self):
        directory = self.scratch()
        rows = b"\0" * 9
        write_file(os.path.join(directory, "big.png"), png(9000, 8000, 8, rows))
        write_file(os.path.join(directory, "big.pgm"), b"P5\n9000 8000\n255\n" + bytes(8))
        write_file(os.path.join(directory, "wide.pgm"),
                   b"P5\n18446744073709551617 1\n255\n\0")
        write_file(os.path.join(directory, "zero.pgm"), b"P5\n1 1\n0\n\0")
        write_file(os.path.join(directory, "deep.pgm"), b"P5\n1 1\n65536\n\0\0")
        write_file(os.path.join(directory, "negative.pgm"), b"P5\n-1 1\n255\n\0")
        write_file(os.path.join(directory, "frames.raw"), bytes(2 * 9000 * 8000 // 4096))
        cases = [
            ("big.png", [], "9000x8000 pixels (72000000), more than the 67108864"),
            ("big.pgm", [], "9000x8000 pixels (72000000)"),
            ("wide.pgm", [], "no valid PGM header"),
            ("zero.pgm", [], "maximum value 1 to 65535"),
            ("deep.pgm", [], "maximum value 1 to 65535"),
            ("negative.pgm", [], "no valid PGM header"),
            ("frames.raw", ["--size", "9000x8000"], "more than the 67108864"),
            ("frames.raw", ["--size", "65535x65535"], "65535x65535"),
            ("frames.raw", ["--size", "4096x3"], "not a whole number"),
        ]
        for name, args, expected in cases:
            with self.subTest(name=name, args=args):
                if name.endswith(".raw"):
                    # good.png is no raw file: alone.
                    before = directory_snapshot(directory)
                    status, out, err = run(["--out-dir", "out"] + args + [name], directory)
                    self.assertEqual((status, out), (2, ""), err)
                    self.assertRegex(err, r"\Apalette-apply: [^\n]+\n\Z")
                    self.assertIn(expected, err)
                    self.assertEqual(directory_snapshot(directory), before)
                else:
                    self.assert_refused(directory, name, args, expected)


class CorpusTests(ScratchTestCase):
    """Every file of the fuzzing corpora (fuzz/corpus/<harness>/) run through
    the programs as its harness takes it: read (status 0, pictures OpenCV
    decodes) or refused (status 2, one line, nothing written); never a
    crash, under every build and under wine."""

    def corpus(self, harness_name):
        folder = os.path.join(harness.OPTIONS.corpus, harness_name)
        names = sorted(os.listdir(folder))
        self.assertTrue(names, folder)
        return [(name, read_file(os.path.join(folder, name))) for name in names]

    def command_scratch(self):
        """The files fuzz_command_line.cpp sets up, and out/ besides."""
        directory = self.scratch()
        palette = bytes((index * 7) & 255 for index in range(1024))
        write_file(os.path.join(directory, "official_palette_live.bin"), palette)
        write_file(os.path.join(directory, "b.bin"), palette[4:])
        write_file(os.path.join(directory, "f.pgm"),
                   b"P5\n3 2\n65535\n" + bytes(range(1, 13)))
        write_file(os.path.join(directory, "f.raw"), palette[:48])
        return directory

    def check_run(self, directory, args, executable=None, statuses=(0, 2)):
        before = directory_snapshot(directory)
        status, out, err = run(args, directory, executable=executable)
        self.assertIn(status, statuses, err)
        if status == 2:
            self.assertRegex(err, r"\A[a-z-]+: [^\n]+\n\Z")
            self.assertEqual(directory_snapshot(directory), before)
        return status

    def check_frame(self, directory, name, data, args):
        write_file(os.path.join(directory, name), data)
        if self.check_run(directory, ["--out-dir", "out"] + args + [name]) == 0:
            outputs = os.listdir(os.path.join(directory, "out"))
            self.assertTrue(outputs)
            for output in outputs:
                path = os.path.join(directory, "out", output)
                self.assertIsNotNone(cv2.imread(path), output)
                os.remove(path)

    def test_frame_corpora(self):
        directory = self.scratch()
        for kind in ("png", "pgm"):
            for name, data in self.corpus(kind):
                with self.subTest(harness=kind, file=name):
                    self.check_frame(directory, "frame." + kind, data, [])
        for name, data in self.corpus("raw"):
            # The raw harness's first two bytes are the frame size.
            with self.subTest(harness="raw", file=name):
                if len(data) >= 2:
                    size = "%dx%d" % (data[0] + 1, data[1] + 1)
                    self.check_frame(directory, "frame.raw", data[2:], ["--size", size])

    def test_palette_corpus(self):
        directory = self.scratch()
        for name, data in self.corpus("palette"):
            with self.subTest(file=name):
                write_file(os.path.join(directory, "p.bin"), data[1:])
                order = "rgba" if data and data[0] & 1 else "bgra"
                self.check_frame(directory, "good.png", read_file(
                    os.path.join(directory, "good.png")),
                    ["--palette", "p.bin", "--order", order])

    def test_parser_and_command_line_corpora(self):
        programs = {"cli-apply": None, "cli-export": harness.OPTIONS.export,
                    "cli-compare": harness.OPTIONS.compare}
        for kind, executable in programs.items():
            for name, data in self.corpus(kind):
                words = data.split(b"\0")
                if any(b"/" in word or b"\\" in word or b".." in word for word in words):
                    continue
                with self.subTest(harness=kind, file=name):
                    # palette-compare answers 1 for different palettes.
                    self.check_run(self.command_scratch(),
                                   [word.decode("utf-8", "replace") for word in words],
                                   executable, (0, 1, 2) if kind == "cli-compare" else (0, 2))
        options = ("--range", "--size", "--order", "--format")
        for name, data in self.corpus("parsers"):
            text = data[1:].split(b"\n")[0]
            if not data or b"\0" in text:
                continue
            option = options[data[0] % 4]
            with self.subTest(harness="parsers", file=name):
                args = ["%s=%s" % (option, text.decode("utf-8", "replace"))]
                if option == "--format":
                    self.check_run(self.command_scratch(), args, harness.OPTIONS.export)
                else:
                    frame = "f.raw" if option == "--size" else "f.pgm"
                    self.check_run(self.command_scratch(), args + ["--out-dir", "out", frame])


if __name__ == "__main__":
    def add_options(parser):
        parser.add_argument("--corpus", required=True)
        parser.add_argument("--export", required=True)
        parser.add_argument("--compare", required=True)
    harness.main(add_options)
