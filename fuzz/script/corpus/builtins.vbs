Dim a(3)
ReDim Preserve a(5)
Const C = 2
Function Main()
 On Error Resume Next
 x = Split("a,b", ",")(1) & Mid("abc", 2) & Round(2.5) & (Null + 1)
 If IsNull(y) Then Main = x Else Main = Err.Number
End Function