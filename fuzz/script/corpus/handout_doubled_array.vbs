
Function T()
 a = Array(1, "x")
 For i = 1 To 30
  a = Array(a, a)
 Next
 Obj.Value = (a)
 x = Obj.Text(a)
 T = a
End Function