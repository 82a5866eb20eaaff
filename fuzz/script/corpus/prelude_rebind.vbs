
ulvoNETJunction = 1
ulvoNETEdge = 2
ulvoNETTurn = 3
Function T()
 ulvoNETEdge = 5
End Function