
Function T()
 On Error Resume Next
 s = Space(4000000)
 Do
  Err.Description = s
  Err.Source = s
  Err.Raise 1000, s, s
  x = Err.Description
  y = Err.Source & Err.Number
  Err.Raise 1000, 5, Null
 Loop
End Function