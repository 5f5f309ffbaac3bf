unit ztools;
function F2(what: integer): string;
var s: string;
begin
  s := IntToStr(what);
  if Length(s) = 2 then result := s
  else if Length(s) = 1 then result := '0' + s;
end;
(* a comment *) // another
initialization
finalization
end.
