
Function T()
 x = 1
End Function
Dim keep(10), n
Do
 keep(n Mod 10) = Space(1000000) & n
 n = n + 1
Loop
Function Main()
 Main = 1
End Function