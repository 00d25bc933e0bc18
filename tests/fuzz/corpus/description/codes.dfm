object A: TRoot
  Title = #8364#65
end