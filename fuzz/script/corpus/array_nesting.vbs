
Function T()
 On Error Resume Next
 Do
  a = Array(a)
  ReDim Preserve a(0)
 Loop
End Function