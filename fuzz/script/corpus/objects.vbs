
Function T()
 Obj.Out a, b
 Obj = a & b
 Set c = Obj.Child.Child
 T = c.Value & Text & Value
 On Error Resume Next
 x = Attr.Fails(1)
 T = T & Err.Description
End Function