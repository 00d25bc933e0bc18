object A: TRoot
  S = [a, b, c]
  L = ( 1 2 x )
end
