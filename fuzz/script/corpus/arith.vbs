Function F()
  F = 1 + 2 * 3
End Function