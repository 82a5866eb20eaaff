
Function T()
 s = Space(4000000)
 n = Space(100000) & "x"
 Do
  x = InStr(s, n) + InStrRev(s, n, -1, 1)
  y = Replace(s, n, "y")
  z = Split(s, n)
  c = (s = n) Or StrComp(s, n, 1)
 Loop
End Function