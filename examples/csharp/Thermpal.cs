// The thermpal C API for C#: every function, constant and struct of
// include/thermpal/thermpal.h, declared for P/Invoke. Add this file to your
// project as it is.
//
// The library is named "thermpal": .NET and Mono on Windows load
// thermpal.dll by that name. On Linux, Mono maps it to the versioned
// libthermpal.so.1 through the <dllmap> in your program's .exe.config (see
// ColourFrames.exe.config); .NET on Linux looks for libthermpal.so, which
// an installed development tree has.
//
// Types as in C on 64-bit Windows and Linux alike: size_t is UIntPtr,
// uint32_t uint, int int; the structs are laid out in sequence with natural
// alignment, as the C compiler lays them out. Texts are UTF-8 both ways.
using System;
using System.Runtime.InteropServices;
using System.Text;
using Microsoft.Win32.SafeHandles;

public static class Thermpal
{
    const string Library = "thermpal";

    public const int VersionMajor = 1, VersionMinor = 0, VersionPatch = 0;

    // Statuses; later 1.x versions may add some: treat any non-zero as failure.
    public const int Ok = 0;
    public const int ErrNull = 1;
    public const int ErrArgument = 2;
    public const int ErrBufferSize = 3;
    public const int ErrOverflow = 4;
    public const int ErrNoMemory = 5;
    public const int ErrFile = 6;
    public const int ErrPaletteSize = 7;
    public const int ErrParse = 8;
    public const int ErrStructSize = 9;

    public const int PaletteBytes = 1024;
    public const int EntryCount = 256;

    // The order of an entry's four bytes.
    public const int OrderBgra = 0; // what palette-probe saves
    public const int OrderRgba = 1;

    // Range rules (Options.Range, RangeUsed.Range).
    public const int RangeAuto = 0;
    public const int RangeDirect = 1;
    public const int RangeMinmax = 2;
    public const int RangePercentile = 3;
    public const int RangeFixed = 4;
    public const int RangeHisteq = 5;
    public const int RangePlateau = 6;

    // Output pixel formats (Image.Format).
    public const int Rgb24 = 1;
    public const int Bgr24 = 2;
    public const int Bgra32 = 3;
    public const int Rgba32 = 4;
    public const int Index8 = 5;

    // Export formats.
    public const int ExportSwatchPng = 1;
    public const int ExportCsv = 2;
    public const int ExportGimpPalette = 3;
    public const int ExportImagejLut = 4;
    public const int ExportOpencvBgr = 5;
    public const int ExportAdobeAct = 6;
    public const int ExportJascPal = 7;
    public const int ExportParaviewJson = 8;
    public const int ExportCubeLut = 9;
    public const int ExportGimpGradient = 10;
    public const int ExportCurvesPng = 11;

    // The smallest StructSize the library accepts (version 1.0's sizes).
    public const int OptionsSize_1_0 = 72;
    public const int ComparisonSize_1_0 = 2112;

    [StructLayout(LayoutKind.Sequential)]
    public struct Options
    {
        public UIntPtr StructSize; // Marshal.SizeOf(typeof(Options)): NewOptions sets it
        public int Range;
        public double Percent;
        public uint FixedLow, FixedHigh;
        public uint Plateau;
        public double Damping;
        public uint RoiX, RoiY, RoiWidth, RoiHeight;
        public uint MinSpan;
        // Since 1.1: the AGC's parameter set and detail enhancement (zero: 1.0's behaviour).
        public double TailLow, TailHigh;
        public double MaxGain;
        public double LinearPercent;
        public int PlateauMode;
        public uint DetailThreshold;
        public double TimeConstant, FrameInterval;
        public double DdeGain;
        public uint DdeRadius, DdeHeadroom, DdeEdge;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Gray
    {
        public IntPtr Pixels; // 16-bit values in the machine's byte order
        public uint Width, Height;
        public UIntPtr Stride;
        public int BitDepth;  // 8 or 16
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Image
    {
        public IntPtr Pixels;
        public UIntPtr Size, Stride;
        public int Format;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct RangeUsed
    {
        public int Range;
        public uint Low, High;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Comparison
    {
        public UIntPtr StructSize; // NewComparison sets it
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = EntryCount)]
        public double[] DeltaE;
        public int DifferingEntries;
        public int VisiblyDifferingEntries;
        public int LargestEntry;
        public double LargestDeltaE;
        public double MeanDeltaE;
        public int FourthByteDifferences;
        public int Reversed;
        public int Swapped;
        public int Rotation;
        public int ReversedSwapped;
        public int SwappedRotation;
    }

    // A palette and a colourer are the library's handles, freed when the
    // SafeHandle is disposed or collected.
    public sealed class PaletteHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public PaletteHandle() : base(true) { }
        protected override bool ReleaseHandle()
        {
            thermpal_palette_free(handle);
            return true;
        }
    }

    public sealed class ColourerHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        public ColourerHandle() : base(true) { }
        protected override bool ReleaseHandle()
        {
            thermpal_colourer_free(handle);
            return true;
        }
    }

    [DllImport(Library)] public static extern IntPtr thermpal_strerror(int status);
    [DllImport(Library)] public static extern IntPtr thermpal_last_error();
    [DllImport(Library)] public static extern uint thermpal_version();
    [DllImport(Library)] public static extern IntPtr thermpal_version_string();

    [DllImport(Library)] public static extern int thermpal_palette_from_bytes(
        byte[] bytes, UIntPtr size, int byteOrder, out PaletteHandle palette);
    [DllImport(Library)] public static extern int thermpal_palette_from_file(
        [MarshalAs(UnmanagedType.LPUTF8Str)] string pathUtf8, int byteOrder,
        out PaletteHandle palette);
    [DllImport(Library)] public static extern void thermpal_palette_free(IntPtr palette);
    [DllImport(Library)] public static extern int thermpal_palette_colours(
        PaletteHandle palette, [Out] byte[] rgb768);
    [DllImport(Library)] public static extern int thermpal_palette_bytes(
        PaletteHandle palette, [Out] byte[] bytes1024);

    [DllImport(Library)] public static extern int thermpal_parse_range(
        [MarshalAs(UnmanagedType.LPUTF8Str)] string text, ref Options options);

    [DllImport(Library)] public static extern int thermpal_colour(
        PaletteHandle palette, ref Options options, ref Gray frame, ref Image output,
        out RangeUsed used);

    [DllImport(Library)] public static extern int thermpal_colourer_new(
        PaletteHandle palette, ref Options options, out ColourerHandle colourer);
    [DllImport(Library)] public static extern void thermpal_colourer_free(IntPtr colourer);
    [DllImport(Library)] public static extern int thermpal_colourer_reset(ColourerHandle colourer);
    [DllImport(Library)] public static extern int thermpal_colourer_next(
        ColourerHandle colourer, ref Gray frame, ref Image output, out RangeUsed used);

    // With buffer null (and capacity 0), only size is set: the length needed.
    [DllImport(Library)] public static extern int thermpal_export(
        PaletteHandle palette, int format, [MarshalAs(UnmanagedType.LPUTF8Str)] string name,
        [Out] byte[] buffer, UIntPtr capacity, out UIntPtr size);

    [DllImport(Library)] public static extern int thermpal_compare(
        PaletteHandle a, PaletteHandle b, ref Comparison comparison);

    public static Options NewOptions()
    {
        return new Options { StructSize = (UIntPtr)Marshal.SizeOf(typeof(Options)) };
    }

    public static Comparison NewComparison()
    {
        return new Comparison {
            StructSize = (UIntPtr)Marshal.SizeOf(typeof(Comparison)),
            DeltaE = new double[EntryCount]
        };
    }

    // A status's fixed sentence.
    public static string Message(int status)
    {
        return Utf8(thermpal_strerror(status));
    }

    // The sentence on this thread's last failed call: the argument, its value
    // and its bounds, or a file's path and the system's reason.
    public static string LastError()
    {
        return Utf8(thermpal_last_error());
    }

    public static string VersionString()
    {
        return Utf8(thermpal_version_string());
    }

    // The library's texts are UTF-8 (a path may be any name); .NET
    // Framework has no PtrToStringUTF8.
    static string Utf8(IntPtr text)
    {
        int length = 0;
        while (Marshal.ReadByte(text, length) != 0)
            ++length;
        var bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return Encoding.UTF8.GetString(bytes);
    }
}
