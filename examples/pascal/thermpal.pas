{ The thermpal C API for Delphi and Free Pascal: every function, constant
  and record of include/thermpal/thermpal.h. Add this unit to your project
  as it is.

  The functions are linked from thermpal.dll on Windows and from the
  versioned libthermpal.so.1 elsewhere (the run-time file every install
  has). On 64-bit Windows there is one calling convention; cdecl names the
  C one on the other systems.

  Types as in C on 64-bit Windows and Linux alike: size_t is NativeUInt,
  uint32_t Cardinal, int Integer (32 bits in Delphi and Free Pascal); the
  records are laid out as the C compiler lays out the structs, each field
  at its natural alignment. Texts are UTF-8 both ways. A struct the C
  function only reads is passed as a var parameter: by reference in Delphi
  and Free Pascal alike, as C's const pointer wants (a const record
  parameter may go by value). }
unit thermpal;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$PACKRECORDS C}
{$ELSE}
  {$ALIGN 8}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  ThermpalLibrary = 'thermpal';
{$ELSE}
  ThermpalLibrary = 'libthermpal.so.1';
{$ENDIF}

  THERMPAL_VERSION_MAJOR = 1;
  THERMPAL_VERSION_MINOR = 0;
  THERMPAL_VERSION_PATCH = 0;

  { Statuses; later 1.x versions may add some: treat any non-zero as failure. }
  THERMPAL_OK = 0;
  THERMPAL_ERR_NULL = 1;
  THERMPAL_ERR_ARGUMENT = 2;
  THERMPAL_ERR_BUFFER_SIZE = 3;
  THERMPAL_ERR_OVERFLOW = 4;
  THERMPAL_ERR_NO_MEMORY = 5;
  THERMPAL_ERR_FILE = 6;
  THERMPAL_ERR_PALETTE_SIZE = 7;
  THERMPAL_ERR_PARSE = 8;
  THERMPAL_ERR_STRUCT_SIZE = 9;

  THERMPAL_PALETTE_SIZE = 1024; { THERMPAL_PALETTE_BYTES in C: Pascal would take it for thermpal_palette_bytes }
  THERMPAL_ENTRY_COUNT = 256;

  { The order of an entry's four bytes. }
  THERMPAL_ORDER_BGRA = 0; { what palette-probe saves }
  THERMPAL_ORDER_RGBA = 1;

  { Range rules (TThermpalOptions.range, TThermpalRangeUsed.range). }
  THERMPAL_RANGE_AUTO = 0;
  THERMPAL_RANGE_DIRECT = 1;
  THERMPAL_RANGE_MINMAX = 2;
  THERMPAL_RANGE_PERCENTILE = 3;
  THERMPAL_RANGE_FIXED = 4;
  THERMPAL_RANGE_HISTEQ = 5;
  THERMPAL_RANGE_PLATEAU = 6;

  { Output pixel formats (TThermpalImage.format). }
  THERMPAL_RGB24 = 1;
  THERMPAL_BGR24 = 2;
  THERMPAL_BGRA32 = 3;
  THERMPAL_RGBA32 = 4;
  THERMPAL_INDEX8 = 5;

  { Export formats. }
  THERMPAL_EXPORT_SWATCH_PNG = 1;
  THERMPAL_EXPORT_CSV = 2;
  THERMPAL_EXPORT_GIMP_PALETTE = 3;
  THERMPAL_EXPORT_IMAGEJ_LUT = 4;
  THERMPAL_EXPORT_OPENCV_BGR = 5;
  THERMPAL_EXPORT_ADOBE_ACT = 6;
  THERMPAL_EXPORT_JASC_PAL = 7;
  THERMPAL_EXPORT_PARAVIEW_JSON = 8;
  THERMPAL_EXPORT_CUBE_LUT = 9;
  THERMPAL_EXPORT_GIMP_GRADIENT = 10;
  THERMPAL_EXPORT_CURVES_PNG = 11;

  { The smallest struct_size the library accepts (version 1.0's sizes). }
  THERMPAL_OPTIONS_SIZE_1_0 = 72;
  THERMPAL_COMPARISON_SIZE_1_0 = 2112;

type
  { Opaque handles. }
  PThermpalPalette = type Pointer;
  PThermpalColourer = type Pointer;

  TThermpalOptions = record
    struct_size: NativeUInt; { SizeOf(TThermpalOptions) }
    range: Integer;
    percent: Double;
    fixed_low: Cardinal;
    fixed_high: Cardinal;
    plateau: Cardinal;
    damping: Double;
    roi_x: Cardinal;
    roi_y: Cardinal;
    roi_width: Cardinal;
    roi_height: Cardinal;
    min_span: Cardinal;
    { Since 1.1: the AGC's parameter set and detail enhancement (zero: 1.0's behaviour). }
    tail_low: Double;
    tail_high: Double;
    max_gain: Double;
    linear_percent: Double;
    plateau_mode: Integer;
    detail_threshold: Cardinal;
    time_constant: Double;
    frame_interval: Double;
    dde_gain: Double;
    dde_radius: Cardinal;
    dde_headroom: Cardinal;
    dde_edge: Cardinal;
  end;
  PThermpalOptions = ^TThermpalOptions;

  TThermpalGray = record
    pixels: Pointer; { 16-bit values in the machine's byte order }
    width: Cardinal;
    height: Cardinal;
    stride: NativeUInt;
    bit_depth: Integer; { 8 or 16 }
  end;
  PThermpalGray = ^TThermpalGray;

  TThermpalImage = record
    pixels: Pointer;
    size: NativeUInt;
    stride: NativeUInt;
    format: Integer;
  end;
  PThermpalImage = ^TThermpalImage;

  TThermpalRangeUsed = record
    range: Integer;
    low: Cardinal;
    high: Cardinal;
  end;
  PThermpalRangeUsed = ^TThermpalRangeUsed;

  TThermpalComparison = record
    struct_size: NativeUInt; { SizeOf(TThermpalComparison) }
    delta_e: array[0..THERMPAL_ENTRY_COUNT - 1] of Double;
    differing_entries: Integer;
    visibly_differing_entries: Integer;
    largest_entry: Integer;
    largest_delta_e: Double;
    mean_delta_e: Double;
    fourth_byte_differences: Integer;
    reversed: Integer;
    swapped: Integer;
    rotation: Integer;
    reversed_swapped: Integer;
    swapped_rotation: Integer;
  end;
  PThermpalComparison = ^TThermpalComparison;

function thermpal_strerror(status: Integer): PAnsiChar; cdecl;
  external ThermpalLibrary;
function thermpal_last_error: PAnsiChar; cdecl;
  external ThermpalLibrary;
function thermpal_version: Cardinal; cdecl;
  external ThermpalLibrary;
function thermpal_version_string: PAnsiChar; cdecl;
  external ThermpalLibrary;

function thermpal_palette_from_bytes(bytes: Pointer; size: NativeUInt; byte_order: Integer;
  out palette: PThermpalPalette): Integer; cdecl;
  external ThermpalLibrary;
{ path_utf8: the file's name in UTF-8 (on Windows too): PAnsiChar(UTF8Encode(name)). }
function thermpal_palette_from_file(path_utf8: PAnsiChar; byte_order: Integer;
  out palette: PThermpalPalette): Integer; cdecl;
  external ThermpalLibrary;
procedure thermpal_palette_free(palette: PThermpalPalette); cdecl;
  external ThermpalLibrary;
{ rgb: 768 bytes. }
function thermpal_palette_colours(palette: PThermpalPalette; rgb: PByte): Integer; cdecl;
  external ThermpalLibrary;
{ bytes: 1,024 bytes. }
function thermpal_palette_bytes(palette: PThermpalPalette; bytes: PByte): Integer; cdecl;
  external ThermpalLibrary;

function thermpal_parse_range(text: PAnsiChar; var options: TThermpalOptions): Integer; cdecl;
  external ThermpalLibrary;

{ used may be nil. }
function thermpal_colour(palette: PThermpalPalette; var options: TThermpalOptions;
  var frame: TThermpalGray; var output: TThermpalImage;
  used: PThermpalRangeUsed): Integer; cdecl;
  external ThermpalLibrary;

function thermpal_colourer_new(palette: PThermpalPalette; var options: TThermpalOptions;
  out colourer: PThermpalColourer): Integer; cdecl;
  external ThermpalLibrary;
procedure thermpal_colourer_free(colourer: PThermpalColourer); cdecl;
  external ThermpalLibrary;
function thermpal_colourer_reset(colourer: PThermpalColourer): Integer; cdecl;
  external ThermpalLibrary;
{ used may be nil. }
function thermpal_colourer_next(colourer: PThermpalColourer; var frame: TThermpalGray;
  var output: TThermpalImage; used: PThermpalRangeUsed): Integer; cdecl;
  external ThermpalLibrary;

{ With buffer nil, only size is set: the length needed. name may be nil. }
function thermpal_export(palette: PThermpalPalette; format: Integer; name: PAnsiChar;
  buffer: Pointer; capacity: NativeUInt; out size: NativeUInt): Integer; cdecl;
  external ThermpalLibrary;

function thermpal_compare(a, b: PThermpalPalette;
  var comparison: TThermpalComparison): Integer; cdecl;
  external ThermpalLibrary;

{ Options and a comparison with struct_size set and every other field zero:
  the defaults. }
function ThermpalNewOptions: TThermpalOptions;
function ThermpalNewComparison: TThermpalComparison;
{ The sentence on this thread's last failed call: the argument, its value
  and its bounds, or a file's path and the system's reason. }
function ThermpalLastError: string;
{ A status's fixed sentence. }
function ThermpalMessage(status: Integer): string;

implementation

function ThermpalNewOptions: TThermpalOptions;
begin
  FillChar(Result, SizeOf(Result), 0);
  Result.struct_size := SizeOf(Result);
end;

function ThermpalNewComparison: TThermpalComparison;
begin
  FillChar(Result, SizeOf(Result), 0);
  Result.struct_size := SizeOf(Result);
end;

function FromUtf8(text: PAnsiChar): string;
begin
  Result := string(UTF8ToString(UTF8String(text)));
end;

function ThermpalLastError: string;
begin
  Result := FromUtf8(thermpal_last_error);
end;

function ThermpalMessage(status: Integer): string;
begin
  Result := FromUtf8(thermpal_strerror(status));
end;

end.
