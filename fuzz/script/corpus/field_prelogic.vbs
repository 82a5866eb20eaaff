
Function ulvo__FieldValue ( ulvoField__0, ulvoField__1 ) 
 Select Case UCase(ulvoField__0)
  Case "HIGHWAY", "MOTORWAY": s = 65
  Case Else
    If IsNull(ulvoField__1) Then s = 25 Else s = ulvoField__1
 End Select
 ulvo__FieldValue = ulvoField__1 / 5280 / s * 60
End Function