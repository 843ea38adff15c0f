// api_check.c through examples/csharp/Thermpal.cs: the same calls, each
// field set by its name, the same lines printed.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

static class ApiCheck
{
    static readonly StringBuilder Report = new StringBuilder();

    static void Line(string text) { Report.Append(text).Append('\n'); }

    static void Hex(string label, byte[] bytes, int size)
    {
        var text = new StringBuilder(label).Append(' ');
        for (int i = 0; i < size; ++i)
            text.Append(bytes[i].ToString("x2"));
        Line(text.ToString());
    }

    static void Double(string label, double value)
    {
        Line(label + " " + BitConverter.DoubleToInt64Bits(value).ToString("x16"));
    }

    static void Status(string label, int status)
    {
        Line(label + " " + status + " " + (status != Thermpal.Ok ? Thermpal.LastError() : ""));
    }

    static void Used(string label, int status, Thermpal.RangeUsed used)
    {
        Line(label + " " + status + " " + used.Range + " " + used.Low + " " + used.High);
    }

    static void FillFrame(ushort[] pixels, int shift)
    {
        for (int i = 0; i < 18; ++i)
            pixels[i] = (ushort)(1000 + 613 * i + shift + (i % 3) * 2500);
    }

    static int Main(string[] args)
    {
        Line("version " + Thermpal.thermpal_version() + " " + Thermpal.VersionString());
        Line("sizes " + Marshal.SizeOf(typeof(Thermpal.Options)) + " "
             + Marshal.SizeOf(typeof(Thermpal.Comparison)));
        byte[] message = Encoding.UTF8.GetBytes(Thermpal.Message(Thermpal.ErrParse));
        Hex("strerror", message, message.Length);

        byte[] captured = File.ReadAllBytes(args[0]);
        Thermpal.PaletteHandle asRgba, palette;
        Status("from_bytes", Thermpal.thermpal_palette_from_bytes(
            captured, (UIntPtr)captured.Length, Thermpal.OrderRgba, out asRgba));
        Status("from_file", Thermpal.thermpal_palette_from_file(args[0], Thermpal.OrderBgra,
                                                                 out palette));
        var bytes = new byte[Thermpal.PaletteBytes];
        var colours = new byte[768];
        Status("bytes", Thermpal.thermpal_palette_bytes(asRgba, bytes));
        Hex("bytes", bytes, bytes.Length);
        Status("colours", Thermpal.thermpal_palette_colours(palette, colours));
        Hex("colours", colours, colours.Length);

        var pixels = new ushort[18];
        FillFrame(pixels, 0);
        GCHandle pixelsPin = GCHandle.Alloc(pixels, GCHandleType.Pinned);
        var frame = new Thermpal.Gray();
        frame.Pixels = pixelsPin.AddrOfPinnedObject();
        frame.Width = 5;
        frame.Height = 3;
        frame.Stride = (UIntPtr)12;
        frame.BitDepth = 16;

        int[] formats = { Thermpal.Bgr24, Thermpal.Rgba32, Thermpal.Index8, Thermpal.Bgra32,
                          Thermpal.Rgb24 };
        int[] pixelBytes = { 3, 4, 1, 4, 3 };
        Thermpal.Options options;
        Thermpal.RangeUsed used;
        for (int c = 0; c < 5; ++c) {
            options = Thermpal.NewOptions();
            switch (c) {
            case 0:
                options.Range = Thermpal.RangeFixed;
                options.FixedLow = 2000;
                options.FixedHigh = 9000;
                break;
            case 1:
                options.Range = Thermpal.RangePercentile;
                options.Percent = 20.0;
                options.MinSpan = 20000;
                break;
            case 2:
                options.Range = Thermpal.RangePlateau;
                options.Plateau = 2;
                options.RoiX = 1;
                options.RoiY = 1;
                options.RoiWidth = 3;
                options.RoiHeight = 2;
                break;
            case 3:
                options.Range = Thermpal.RangeMinmax;
                options.RoiX = 2;
                options.RoiWidth = 2;
                options.RoiHeight = 3;
                break;
            default:
                options.Range = Thermpal.RangeHisteq;
                break;
            }
            var buffer = new byte[96];
            for (int i = 0; i < buffer.Length; ++i)
                buffer[i] = 0xee;
            GCHandle bufferPin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            int stride = 5 * pixelBytes[c] + 2;
            var output = new Thermpal.Image();
            output.Pixels = bufferPin.AddrOfPinnedObject();
            output.Stride = (UIntPtr)stride;
            output.Size = (UIntPtr)(stride * 3);
            output.Format = formats[c];
            Used("colour", Thermpal.thermpal_colour(palette, ref options, ref frame, ref output,
                                                    out used), used);
            bufferPin.Free();
            Hex("image", buffer, stride * 3);
        }

        options = Thermpal.NewOptions();
        Status("parse", Thermpal.thermpal_parse_range("minmax", ref options));
        options.Damping = 0.5;
        Thermpal.ColourerHandle colourer;
        Status("colourer_new", Thermpal.thermpal_colourer_new(palette, ref options, out colourer));
        var rgb = new byte[45];
        GCHandle rgbPin = GCHandle.Alloc(rgb, GCHandleType.Pinned);
        var image = new Thermpal.Image {
            Pixels = rgbPin.AddrOfPinnedObject(), Size = (UIntPtr)45, Stride = (UIntPtr)15,
            Format = Thermpal.Rgb24
        };
        for (int step = 0; step < 3; ++step) {
            if (step == 2)
                Status("reset", Thermpal.thermpal_colourer_reset(colourer));
            FillFrame(pixels, step == 0 ? 0 : 20000);
            Used("next", Thermpal.thermpal_colourer_next(colourer, ref frame, ref image, out used),
                 used);
            Hex("image", rgb, rgb.Length);
        }
        colourer.Dispose();

        UIntPtr size;
        Status("export_size", Thermpal.thermpal_export(palette, Thermpal.ExportGimpPalette,
                                                       "api check", null, UIntPtr.Zero, out size));
        Line("export_size " + size);
        var exported = new byte[16384];
        Status("export_short", Thermpal.thermpal_export(palette, Thermpal.ExportGimpPalette,
                                                        "api check", exported,
                                                        (UIntPtr)((ulong)size - 1), out size));
        Status("export", Thermpal.thermpal_export(palette, Thermpal.ExportGimpPalette, "api check",
                                                  exported, (UIntPtr)exported.Length, out size));
        Hex("export", exported, (int)size);

        var comparison = Thermpal.NewComparison();
        Status("compare", Thermpal.thermpal_compare(palette, asRgba, ref comparison));
        Line("counts " + comparison.DifferingEntries + " " + comparison.VisiblyDifferingEntries
             + " " + comparison.LargestEntry + " " + comparison.FourthByteDifferences);
        Line("arrangement " + comparison.Reversed + " " + comparison.Swapped + " "
             + comparison.Rotation + " " + comparison.ReversedSwapped + " "
             + comparison.SwappedRotation);
        Double("largest", comparison.LargestDeltaE);
        Double("mean", comparison.MeanDeltaE);
        Double("first", comparison.DeltaE[0]);
        Double("last", comparison.DeltaE[255]);

        Status("bad_rule", Thermpal.thermpal_parse_range("percentile=200", ref options));
        Thermpal.PaletteHandle none;
        Status("bad_bytes", Thermpal.thermpal_palette_from_bytes(captured, (UIntPtr)5,
                                                                 Thermpal.OrderBgra, out none));
        image.Stride = (UIntPtr)14;
        Status("bad_stride", Thermpal.thermpal_colour(palette, ref options, ref frame, ref image,
                                                      out used));
        options.StructSize = (UIntPtr)8;
        Status("bad_struct", Thermpal.thermpal_colour(palette, ref options, ref frame, ref image,
                                                      out used));
        rgbPin.Free();
        pixelsPin.Free();
        asRgba.Dispose();
        palette.Dispose();

        byte[] report = Encoding.UTF8.GetBytes(Report.ToString());
        using (Stream stdout = Console.OpenStandardOutput())
            stdout.Write(report, 0, report.Length);
        return 0;
    }
}
