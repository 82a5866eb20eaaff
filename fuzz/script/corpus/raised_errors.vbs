
Function T()
 On Error Resume Next
 Do
  x = 1 / 0
  Err.Raise 1100
  Err.Raise &H8007000E
  Err.Raise 1102, "x", "budget"
 Loop
End Function
Function F()
 Err.Raise &H8004044C
End Function