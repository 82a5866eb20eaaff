
Sub R(a)
 For Each v In a
  Call R(a)
 Next
End Sub
Function T()
 ReDim a(1000000)
 R a
End Function