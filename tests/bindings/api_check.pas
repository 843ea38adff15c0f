{ api_check.c through examples/pascal/thermpal.pas: the same calls, each
  field set by its name, the same lines printed. }
program api_check;

{$MODE DELPHI}

uses
  cwstring, SysUtils, Classes, thermpal;

var
  report: TStringStream;

procedure Line(const text: RawByteString);
begin
  report.WriteString(text + #10);
end;

procedure Hex(const lab: string; bytes: PByte; size: Integer);
var
  text: RawByteString;
  i: Integer;
begin
  text := lab + ' ';
  for i := 0 to size - 1 do
    text := text + LowerCase(IntToHex(bytes[i], 2));
  Line(text);
end;

procedure DoubleBits(const lab: string; value: Double);
begin
  Line(lab + ' ' + LowerCase(IntToHex(PUInt64(@value)^, 16)));
end;

procedure Status(const lab: string; status: Integer);
var
  text: RawByteString;
begin
  text := '';
  if status <> THERMPAL_OK then
    text := thermpal_last_error; { its UTF-8 bytes as they are }
  Line(lab + ' ' + IntToStr(status) + ' ' + text);
end;

procedure Used(const lab: string; status: Integer; const used: TThermpalRangeUsed);
begin
  Line(lab + ' ' + IntToStr(status) + ' ' + IntToStr(used.range) + ' ' + IntToStr(used.low) +
       ' ' + IntToStr(used.high));
end;

procedure FillFrame(var pixels: array of Word; shift: Integer);
var
  i: Integer;
begin
  for i := 0 to 17 do
    pixels[i] := 1000 + 613 * i + shift + (i mod 3) * 2500;
end;

const
  Formats: array[0..4] of Integer = (THERMPAL_BGR24, THERMPAL_RGBA32, THERMPAL_INDEX8,
                                     THERMPAL_BGRA32, THERMPAL_RGB24);
  PixelBytes: array[0..4] of Integer = (3, 4, 1, 4, 3);

var
  captured: array of Byte;
  source: TFileStream;
  asRgba, palette, none: PThermpalPalette;
  colourer: PThermpalColourer;
  bytes: array[0..1023] of Byte;
  colours: array[0..767] of Byte;
  pixels: array[0..17] of Word;
  buffer: array[0..95] of Byte;
  rgb: array[0..44] of Byte;
  exported: array[0..16383] of Byte;
  frame: TThermpalGray;
  options: TThermpalOptions;
  output, image: TThermpalImage;
  rangeUsed: TThermpalRangeUsed;
  comparison: TThermpalComparison;
  size: NativeUInt;
  c, step, stride: Integer;
  message: RawByteString;
  stdout: THandleStream;
begin
  report := TStringStream.Create('');
  Line('version ' + IntToStr(thermpal_version) + ' ' + thermpal_version_string);
  Line('sizes ' + IntToStr(SizeOf(TThermpalOptions)) + ' ' + IntToStr(SizeOf(TThermpalComparison)));
  message := thermpal_strerror(THERMPAL_ERR_PARSE);
  Hex('strerror', PByte(message), Length(message));

  source := TFileStream.Create(ParamStr(1), fmOpenRead);
  SetLength(captured, source.Size);
  source.ReadBuffer(captured[0], Length(captured));
  source.Free;
  Status('from_bytes', thermpal_palette_from_bytes(@captured[0], Length(captured),
                                                   THERMPAL_ORDER_RGBA, asRgba));
  Status('from_file', thermpal_palette_from_file(PAnsiChar(UTF8Encode(ParamStr(1))),
                                                 THERMPAL_ORDER_BGRA, palette));
  Status('bytes', thermpal_palette_bytes(asRgba, @bytes[0]));
  Hex('bytes', @bytes[0], Length(bytes));
  Status('colours', thermpal_palette_colours(palette, @colours[0]));
  Hex('colours', @colours[0], Length(colours));

  FillFrame(pixels, 0);
  frame.pixels := @pixels[0];
  frame.width := 5;
  frame.height := 3;
  frame.stride := 12;
  frame.bit_depth := 16;

  for c := 0 to 4 do
  begin
    options := ThermpalNewOptions;
    case c of
      0: begin
        options.range := THERMPAL_RANGE_FIXED;
        options.fixed_low := 2000;
        options.fixed_high := 9000;
      end;
      1: begin
        options.range := THERMPAL_RANGE_PERCENTILE;
        options.percent := 20.0;
        options.min_span := 20000;
      end;
      2: begin
        options.range := THERMPAL_RANGE_PLATEAU;
        options.plateau := 2;
        options.roi_x := 1;
        options.roi_y := 1;
        options.roi_width := 3;
        options.roi_height := 2;
      end;
      3: begin
        options.range := THERMPAL_RANGE_MINMAX;
        options.roi_x := 2;
        options.roi_width := 2;
        options.roi_height := 3;
      end;
    else
      options.range := THERMPAL_RANGE_HISTEQ;
    end;
    FillChar(buffer, SizeOf(buffer), $ee);
    stride := 5 * PixelBytes[c] + 2;
    output.pixels := @buffer[0];
    output.stride := stride;
    output.size := stride * 3;
    output.format := Formats[c];
    Used('colour', thermpal_colour(palette, options, frame, output, @rangeUsed), rangeUsed);
    Hex('image', @buffer[0], stride * 3);
  end;

  options := ThermpalNewOptions;
  Status('parse', thermpal_parse_range('minmax', options));
  options.damping := 0.5;
  Status('colourer_new', thermpal_colourer_new(palette, options, colourer));
  image.pixels := @rgb[0];
  image.size := Length(rgb);
  image.stride := 15;
  image.format := THERMPAL_RGB24;
  for step := 0 to 2 do
  begin
    if step = 2 then
      Status('reset', thermpal_colourer_reset(colourer));
    if step = 0 then
      FillFrame(pixels, 0)
    else
      FillFrame(pixels, 20000);
    Used('next', thermpal_colourer_next(colourer, frame, image, @rangeUsed), rangeUsed);
    Hex('image', @rgb[0], Length(rgb));
  end;
  thermpal_colourer_free(colourer);

  Status('export_size', thermpal_export(palette, THERMPAL_EXPORT_GIMP_PALETTE, 'api check', nil,
                                        0, size));
  Line('export_size ' + IntToStr(size));
  Status('export_short', thermpal_export(palette, THERMPAL_EXPORT_GIMP_PALETTE, 'api check',
                                         @exported[0], size - 1, size));
  Status('export', thermpal_export(palette, THERMPAL_EXPORT_GIMP_PALETTE, 'api check',
                                   @exported[0], Length(exported), size));
  Hex('export', @exported[0], size);

  comparison := ThermpalNewComparison;
  Status('compare', thermpal_compare(palette, asRgba, comparison));
  Line('counts ' + IntToStr(comparison.differing_entries) + ' ' +
       IntToStr(comparison.visibly_differing_entries) + ' ' + IntToStr(comparison.largest_entry) +
       ' ' + IntToStr(comparison.fourth_byte_differences));
  Line('arrangement ' + IntToStr(comparison.reversed) + ' ' + IntToStr(comparison.swapped) + ' ' +
       IntToStr(comparison.rotation) + ' ' + IntToStr(comparison.reversed_swapped) + ' ' +
       IntToStr(comparison.swapped_rotation));
  DoubleBits('largest', comparison.largest_delta_e);
  DoubleBits('mean', comparison.mean_delta_e);
  DoubleBits('first', comparison.delta_e[0]);
  DoubleBits('last', comparison.delta_e[255]);

  Status('bad_rule', thermpal_parse_range('percentile=200', options));
  Status('bad_bytes', thermpal_palette_from_bytes(@captured[0], 5, THERMPAL_ORDER_BGRA, none));
  image.stride := 14;
  Status('bad_stride', thermpal_colour(palette, options, frame, image, nil));
  options.struct_size := 8;
  Status('bad_struct', thermpal_colour(palette, options, frame, image, nil));
  thermpal_palette_free(asRgba);
  thermpal_palette_free(palette);

  stdout := THandleStream.Create(StdOutputHandle);
  stdout.WriteBuffer(report.Memory^, report.Size);
  stdout.Free;
  report.Free;
end.
