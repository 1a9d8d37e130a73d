#!/usr/bin/env bash
# Rebuilds the graphs and saved views of examples/sample-study from networkx's data sets with
# kvox. evaluation.xml and python/ are written by hand and left alone.
# Usage: examples/make-sample-study.sh [KVOX]   (default: build/bin/kvox)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kvox=${1:-"$here/../build/bin/kvox"}
study="$here/sample-study"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make-sample-graphs.py" "$work"
"$kvox" import-graph --replace "$study" 0 "$work/karate.json"
"$kvox" import-graph --replace "$study" 1 "$work/lesmis.json"
"$kvox" import-graph --replace "$study" 2 "$work/florentine.json"

rm -rf "$study/views"
mkdir -p "$study/views"
"$kvox" add-view "$study" --graph 0 --set showLabels=true                  # view 0
"$kvox" add-view "$study" --graph 1 --set showLabels=false                 # view 1
"$kvox" add-view "$study" --graph 2 --set showLabels=true --set nodeScale=0.7  # view 2
"$kvox" add-view "$study" --graph 0 --subgraph 2 --set showLabels=true     # view 3: the Officer's faction
"$kvox" check "$study"
