{ Colours a stream of raw 16-bit thermal frames into RGB24 frames through
  thermpal: one colourer for the whole stream (so the AGC's damping carries
  from frame to frame), one frame and one output buffer used again for
  every frame.

    colour_frames PALETTE WIDTH HEIGHT [RULE [DAMPING]] < frames.raw > frames.rgb

  Input: little-endian 16-bit frames of WIDTH x HEIGHT, back to back, on
  standard input. Output: each frame as RGB24 (rows WIDTH * 3 bytes), back
  to back, on standard output. RULE is palette-apply's --range text
  (default minmax). One line per frame on standard error: the range used.

  Exit status: 0 every frame coloured; 1 a library call failed; 2 bad
  arguments or a last frame cut short. }
program colour_frames;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  {$IFDEF MSWINDOWS} Windows, {$ENDIF}
  { Free Pascal on Unix converts between its strings and UTF-8 by the
    locale only with cwstring; without it a name beyond ASCII is garbled. }
  {$IF DEFINED(FPC) AND DEFINED(UNIX)} cwstring, {$IFEND}
  SysUtils, Classes, thermpal;

function Fail(const what: string): Integer;
begin
  Writeln(ErrOutput, 'colour_frames: ', what, ': ', ThermpalLastError);
  Result := 1;
end;

{ 1 a whole buffer, 0 nothing left, -1 cut short. }
function ReadWhole(input: TStream; var buffer: array of Byte): Integer;
var
  got, n: Integer;
begin
  got := 0;
  while got < Length(buffer) do
  begin
    n := input.Read(buffer[got], Length(buffer) - got);
    if n <= 0 then
      Break;
    Inc(got, n);
  end;
  if got = Length(buffer) then
    Result := 1
  else if got = 0 then
    Result := 0
  else
    Result := -1;
end;

function StandardHandle(output: Boolean): THandle;
begin
{$IFDEF MSWINDOWS}
  if output then
    Result := GetStdHandle(STD_OUTPUT_HANDLE)
  else
    Result := GetStdHandle(STD_INPUT_HANDLE);
{$ELSE}
  if output then
    Result := StdOutputHandle
  else
    Result := StdInputHandle;
{$ENDIF}
end;

function Run: Integer;
var
  width, height, pixels, number, got, i, status: Integer;
  damping: Double;
  rule: string;
  palette: PThermpalPalette;
  colourer: PThermpalColourer;
  options: TThermpalOptions;
  frame: TThermpalGray;
  output: TThermpalImage;
  used: TThermpalRangeUsed;
  raw, rgb: array of Byte;
  gray: array of Word;
  input, stdout: THandleStream;
  format: TFormatSettings;
begin
  format := {$IFDEF FPC}DefaultFormatSettings{$ELSE}TFormatSettings.Create{$ENDIF};
  format.DecimalSeparator := '.';
  damping := 0;
  if (ParamCount < 3) or (ParamCount > 5) or not TryStrToInt(ParamStr(2), width) or
     not TryStrToInt(ParamStr(3), height) or
     ((ParamCount > 4) and not TryStrToFloat(ParamStr(5), damping, format)) then
  begin
    Writeln(ErrOutput, 'usage: colour_frames PALETTE WIDTH HEIGHT [RULE [DAMPING]]');
    Exit(2);
  end;
  if (width < 1) or (width > 65535) or (height < 1) or (height > 65535) or
     (Int64(width) * height > High(Integer) div 3) then
  begin
    Writeln(ErrOutput, 'colour_frames: WIDTH and HEIGHT are 1 to 65535, and a frame at most ',
            High(Integer) div 3, ' pixels');
    Exit(2);
  end;

  if thermpal_palette_from_file(PAnsiChar(UTF8Encode(ParamStr(1))), THERMPAL_ORDER_BGRA,
                                palette) <> THERMPAL_OK then
    Exit(Fail('palette'));
  options := ThermpalNewOptions;
  rule := 'minmax';
  if ParamCount > 3 then
    rule := ParamStr(4);
  if thermpal_parse_range(PAnsiChar(UTF8Encode(rule)), options) <> THERMPAL_OK then
  begin
    thermpal_palette_free(palette);
    Writeln(ErrOutput, 'colour_frames: RULE: ', ThermpalLastError);
    Exit(2);
  end;
  options.damping := damping;

  status := thermpal_colourer_new(palette, options, colourer);
  thermpal_palette_free(palette); { the colourer keeps its own copy }
  if status <> THERMPAL_OK then
    Exit(Fail('colourer'));

  pixels := width * height;
  SetLength(raw, pixels * 2);
  SetLength(gray, pixels);
  SetLength(rgb, pixels * 3);
  frame.pixels := @gray[0];
  frame.width := width;
  frame.height := height;
  frame.stride := width * 2;
  frame.bit_depth := 16;
  output.pixels := @rgb[0];
  output.size := Length(rgb);
  output.stride := width * 3;
  output.format := THERMPAL_RGB24;

  Result := 0;
  input := THandleStream.Create(StandardHandle(False));
  stdout := THandleStream.Create(StandardHandle(True));
  try
    number := 0;
    while True do
    begin
      Inc(number);
      got := ReadWhole(input, raw);
      if got = 0 then
        Break;
      if got < 0 then
      begin
        Writeln(ErrOutput, 'colour_frames: frame ', number, ' is cut short');
        Result := 2;
        Break;
      end;
      { Little-endian on the wire; the library takes the machine's order. }
      for i := 0 to pixels - 1 do
        gray[i] := raw[2 * i] or (Word(raw[2 * i + 1]) shl 8);
      if thermpal_colourer_next(colourer, frame, output, @used) <> THERMPAL_OK then
      begin
        Result := Fail('colouring');
        Break;
      end;
      Writeln(ErrOutput, 'frame ', number, ': ', used.low, ':', used.high);
      if stdout.Write(rgb[0], Length(rgb)) <> Length(rgb) then
      begin
        Writeln(ErrOutput, 'colour_frames: standard output: write failed');
        Result := 1;
        Break;
      end;
    end;
  finally
    input.Free;
    stdout.Free;
    thermpal_colourer_free(colourer);
  end;
end;

begin
  ExitCode := Run;
end.
