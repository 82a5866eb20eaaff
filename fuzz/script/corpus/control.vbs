Function T()
 Select Case UCase("a")
  Case "A", "B": T = 1
  Case Else
   T = 2
 End Select
 For i = 1 To 3 Step 1
  s = s & i
 Next
 Do While s < 5: s = s + 1: Loop
End Function