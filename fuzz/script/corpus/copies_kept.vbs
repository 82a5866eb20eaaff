
Function T()
 ReDim a(100000)
 ReDim keep(1000)
 For i = 0 To 1000
  b = a
  b(0) = i
  keep(i) = b
 Next
End Function