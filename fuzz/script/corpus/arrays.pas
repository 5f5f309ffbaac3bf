procedure P(a: array of Integer); begin a[0] := 99; end;
var g: array of array of Integer;
begin
  SetLength(g, 2); SetLength(g[0], 3); g[0][2] := 42; g[0][0] := 7; P(g[0]);
  if DayOfWeek(1e300) = 1 then g[1] := g[0];
end.
