program Sample;
uses SysUtils, ztools;
const Digits = ['0'..'9']; Half: Double = 0.5; Mask = $FF;
type TList = array of string;
var i, n: Integer; s: string; a: array[1..3, 0..1] of Integer; l: TList; o: TObject;

function Fib(n: Integer): Integer; forward;
function Fib(n: Integer): Integer;
begin
  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);
end;

procedure Swap(var x, y: Integer; const z: string = 'a'; out w: Variant);
var t: Integer;
  procedure Inner; begin t := t + 1; end;
begin
  t := x; x := y; y := t; Inner; w := @Inner;
end;

begin
  s := 'it''s' + #13#10 + #$41;
  for i := 10 downto 1 do begin if i mod 2 = 0 then continue; n := n + i; if n > 20 then break; end;
  while n > 0 do n := n div 2;
  repeat Inc(n) until n >= 3;
  case s[1] of 'a'..'z': n := 1; 'A', 'B': n := 2; else n := 3; end;
  with o do Free;
  try
    raise EConvertError.Create('x');
  except
    on E: EConvertError do s := E.Message;
    on Exception do raise;
  else
    s := '';
  end;
  try n := 1 shl 3 xor 5 and not 2; finally n := -n; end;
  if (o is TObject) or (s in ['a', 'b']) and not (n <> 1e3) then o := o as TObject;
  a[1, 0] := Integer('A'); SetLength(l, 2); l[0] := Format('%d', [Length(l)]);
  tMEMDATA.fieldbyname('k_kurz').asstring := s;
end.
