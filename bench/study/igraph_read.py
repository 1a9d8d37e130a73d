"""Reads every GraphML file of a folder with igraph and prints the total time in milliseconds.

The anchor of the study's loading: igraph's GraphML reader on the same graphs.
"""
import pathlib
import sys
import time

import igraph


def main(folder):
    total = 0.0
    for path in sorted(pathlib.Path(folder).glob("*.graphml")):
        start = time.perf_counter()
        graph = igraph.Graph.Read_GraphML(str(path))
        total += time.perf_counter() - start
        if graph.vcount() == 0:
            sys.exit(f"{path}: no nodes read")
    print(f"{total * 1000:.1f}")


if __name__ == "__main__":
    main(sys.argv[1])
