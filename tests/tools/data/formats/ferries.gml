graph [
  directed 1
  multigraph 1
  name "ferries"
  season "summer"
  node [
    id 0
    label "Myriel &#233;v&#234;que"
    weight 2.5
    rank 1
    open 1
  ]
  node [
    id 1
    label "&#206;le &#1041;&#1086;&#1088;&#1080;&#1089;&#1072;"
    weight 1.0
    rank 2
    open 0
  ]
  node [
    id 2
    label "rock"
    weight 0.5
    rank 3
    open 1
  ]
  edge [
    source 0
    target 1
    key 0
    minutes 25
    kind "ferry"
  ]
  edge [
    source 0
    target 1
    key 1
    minutes 30
    kind "ferry"
  ]
  edge [
    source 1
    target 0
    key 0
    minutes 25
    kind "boat"
  ]
  edge [
    source 2
    target 2
    key 0
    minutes 5
    kind "loop"
  ]
]
