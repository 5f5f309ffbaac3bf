begin s := 'open
 end.