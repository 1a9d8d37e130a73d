Creator "Gephi"
graph
[
  directed 0
  node
  [
    id 1
    label "Alice"
    graphics
    [
      x -10.5
      y 20.0
      z 0.0
      w 10.0
      h 10.0
      d 10.0
      fill "#ff0000"
    ]
  ]
  node
  [
    id 2
    label "Bob"
    graphics
    [
      x 30.0
      y -5.0
      w 4.0
      h 4.0
      fill "#00ff00"
    ]
  ]
  edge
  [
    id 0
    source 1
    target 2
    value 1.5
  ]
]
