graph [
  name "four"
  node [
    id 0
    label "a"
    club "Mr. Hi"
    weight 1.5
  ]
  node [
    id 1
    label "b"
    club "Officer"
    weight 2.0
  ]
  node [
    id 2
    label "c"
    club "Officer"
    weight 0.5
  ]
  node [
    id 3
    label "d"
    club "Mr. Hi"
    weight 1.0
  ]
  edge [
    source 0
    target 1
    kind "friend"
  ]
  edge [
    source 0
    target 3
    kind "friend"
  ]
  edge [
    source 1
    target 2
    kind "friend"
  ]
  edge [
    source 2
    target 3
    kind "rival"
  ]
]
