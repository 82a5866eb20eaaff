
Function T()
 s = Space(4000000)
 ReDim a(99)
 For i = 0 To 99
  a(i) = s
 Next
 Obj.Value = a
 Obj.Out a
 x = Attr.Text(a, s, (a))
 T = a
End Function
Function F(x)
 F = Array(x, x, x, x)
End Function