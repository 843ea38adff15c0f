// Colours a stream of raw 16-bit thermal frames into RGB24 frames through
// thermpal: one colourer for the whole stream (so the AGC's damping carries
// from frame to frame), one pinned frame and one pinned output buffer used
// again for every frame.
//
//   mono ColourFrames.exe PALETTE WIDTH HEIGHT [RULE [DAMPING]] < frames.raw > frames.rgb
//
// Input: little-endian 16-bit frames of WIDTH x HEIGHT, back to back, on
// standard input. Output: each frame as RGB24 (rows WIDTH * 3 bytes), back
// to back, on standard output. RULE is palette-apply's --range text
// (default minmax). One line per frame on standard error: the range used.
//
// Exit status: 0 every frame coloured; 1 a library call failed; 2 bad
// arguments or a last frame cut short.
using System;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;

static class ColourFrames
{
    static int Fail(string what)
    {
        Console.Error.WriteLine("ColourFrames: {0}: {1}", what, Thermpal.LastError());
        return 1;
    }

    // 1 a whole buffer, 0 nothing left, -1 cut short.
    static int ReadWhole(Stream input, byte[] buffer)
    {
        int got = 0;
        while (got < buffer.Length) {
            int n = input.Read(buffer, got, buffer.Length - got);
            if (n == 0)
                break;
            got += n;
        }
        return got == buffer.Length ? 1 : (got == 0 ? 0 : -1);
    }

    // Writes the buffer (null: only flushes); false, said, when it fails.
    static bool WriteWhole(Stream output, byte[] buffer)
    {
        try {
            if (buffer != null)
                output.Write(buffer, 0, buffer.Length);
            else
                output.Flush();
            return true;
        } catch (IOException) {
            Console.Error.WriteLine("ColourFrames: standard output: write failed");
            return false;
        }
    }

    static int Main(string[] args)
    {
        int width, height;
        double damping = 0;
        if (args.Length < 3 || args.Length > 5 ||
            !int.TryParse(args[1], NumberStyles.None, CultureInfo.InvariantCulture, out width) ||
            !int.TryParse(args[2], NumberStyles.None, CultureInfo.InvariantCulture, out height) ||
            (args.Length > 4 && !double.TryParse(args[4], NumberStyles.Float,
                                                 CultureInfo.InvariantCulture, out damping))) {
            Console.Error.WriteLine("usage: ColourFrames PALETTE WIDTH HEIGHT [RULE [DAMPING]]");
            return 2;
        }
        if (width < 1 || width > 65535 || height < 1 || height > 65535 ||
            (long)width * height > int.MaxValue / 3) {
            Console.Error.WriteLine("ColourFrames: WIDTH and HEIGHT are 1 to 65535, and a frame "
                                    + "at most {0} pixels", int.MaxValue / 3);
            return 2;
        }

        Thermpal.PaletteHandle palette;
        if (Thermpal.thermpal_palette_from_file(args[0], Thermpal.OrderBgra, out palette) != 0)
            return Fail("palette");
        var options = Thermpal.NewOptions();
        if (Thermpal.thermpal_parse_range(args.Length > 3 ? args[3] : "minmax", ref options) != 0) {
            Console.Error.WriteLine("ColourFrames: RULE: {0}", Thermpal.LastError());
            return 2;
        }
        options.Damping = damping;

        Thermpal.ColourerHandle colourer;
        int status = Thermpal.thermpal_colourer_new(palette, ref options, out colourer);
        palette.Dispose(); // the colourer keeps its own copy
        if (status != 0)
            return Fail("colourer");

        int pixels = width * height;
        var raw = new byte[pixels * 2];
        var gray = new ushort[pixels];
        var rgb = new byte[pixels * 3];
        // Pinned for the whole stream: the library reads and writes them in place.
        GCHandle grayPin = GCHandle.Alloc(gray, GCHandleType.Pinned);
        GCHandle rgbPin = GCHandle.Alloc(rgb, GCHandleType.Pinned);
        var frame = new Thermpal.Gray {
            Pixels = grayPin.AddrOfPinnedObject(), Width = (uint)width, Height = (uint)height,
            Stride = (UIntPtr)(width * 2), BitDepth = 16
        };
        var output = new Thermpal.Image {
            Pixels = rgbPin.AddrOfPinnedObject(), Size = (UIntPtr)rgb.Length,
            Stride = (UIntPtr)(width * 3), Format = Thermpal.Rgb24
        };

        int result = 0;
        using (Stream input = Console.OpenStandardInput())
        using (Stream stdout = Console.OpenStandardOutput()) {
            for (int number = 1;; ++number) {
                int got = ReadWhole(input, raw);
                if (got == 0)
                    break;
                if (got < 0) {
                    Console.Error.WriteLine("ColourFrames: frame {0} is cut short", number);
                    result = 2;
                    break;
                }
                // Little-endian on the wire; the library takes the machine's order.
                for (int i = 0; i < pixels; ++i)
                    gray[i] = (ushort)(raw[2 * i] | raw[2 * i + 1] << 8);
                Thermpal.RangeUsed used;
                if (Thermpal.thermpal_colourer_next(colourer, ref frame, ref output, out used) != 0) {
                    result = Fail("colouring");
                    break;
                }
                Console.Error.WriteLine("frame {0}: {1}:{2}", number, used.Low, used.High);
                if (!WriteWhole(stdout, rgb)) {
                    result = 1;
                    break;
                }
            }
            if (!WriteWhole(stdout, null) && result == 0)
                result = 1;
        }
        grayPin.Free();
        rgbPin.Free();
        colourer.Dispose();
        return result;
    }
}
