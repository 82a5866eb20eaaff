
Function T()
 s = Space(4000000)
 Do
  x = Replace(s, " ", "")
  y = Replace(s, "        ", "", 2, -1, 1)
  z = InStr(2, s, " ") + InStr(1, s, "        ", 1)
  w = Split(s, " ", 100)
  v = Join(Array(1), s) & Split("", s)(0)
 Loop
End Function