
ulvoNETJunction = 1
ulvoNETEdge = 2
ulvoNEDAlongDigitized = 1
Function ulvo__Value (  ) 
 On Error Resume Next
 If Edge.Direction = ulvoNEDAlongDigitized Then f = 2 Else f = 1
 ulvo__Value = f * Value("Speed")
End Function