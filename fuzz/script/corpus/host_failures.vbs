
Function T()
 On Error Resume Next
 x = Obj.Unexpected
 T = Err.Number
 y = Attr.Huge
 T = T & Err.Number
 On Error GoTo 0
 T = Obj.Huge
End Function