#!/usr/bin/python3
"""Writes the sample study's three graphs as node-link JSON files into a folder.

The data sets are those that Debian's python3-networkx ships: Zachary's karate club, the
co-appearances of the characters of Les Misérables and the marriages of the Florentine
families. The karate club carries its two factions as sub-graphs (ids 1 and 2) and colours.
"""
import json
import os
import sys

import networkx as nx

# Neither is close to the view's selection colour (orange) or the answers' red.
FACTION_COLORS = {"Mr. Hi": "#1f78b4", "Officer": "#33a02c"}


def node_link(graph, subgraphs=()):
    data = nx.node_link_data(graph)
    data["subgraphs"] = list(subgraphs)
    return data


def karate():
    graph = nx.karate_club_graph()
    for n, attributes in graph.nodes(data=True):
        attributes["label"] = str(n)
        attributes["color"] = FACTION_COLORS[attributes["club"]]
    factions = [
        {"id": i, "name": club, "nodes": [n for n, c in graph.nodes(data="club") if c == club]}
        for i, club in enumerate(sorted(FACTION_COLORS), start=1)
    ]
    return node_link(graph, factions)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    graphs = {
        "karate.json": karate(),
        "lesmis.json": node_link(nx.les_miserables_graph()),
        "florentine.json": node_link(nx.florentine_families_graph()),
    }
    graphs["lesmis.json"]["graph"]["name"] = "Les Misérables"
    graphs["florentine.json"]["graph"]["name"] = "Florentine families"
    for name, data in graphs.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            json.dump(data, out, indent=1, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
