#!/usr/bin/python3
"""Writes one graph in each format networkx writes, and beside each file what networkx reads
back from it (FILE.expected), in the terms of a kvox import: nodes and edges as lines
"id|name=type:value;..." sorted, and the graph's flags. Run with Debian's python3-networkx:
    /usr/bin/python3 make-formats.py
"""
import json
import os
import networkx as nx

HERE = os.path.dirname(os.path.abspath(__file__))


def typed(value):
    if isinstance(value, bool):
        return "bool:" + ("true" if value else "false")
    if isinstance(value, int):
        return "int:%d" % value
    if isinstance(value, float):
        return "double:%s" % format(value, ".12g")
    return "string:" + str(value)


def line(head, attributes):
    return head + "|" + ";".join("%s=%s" % (k, typed(v)) for k, v in sorted(attributes.items()))


def expected(g, node_id=str, node_attributes=lambda n, a: a, edge_attributes=lambda a: a, keys=False,
             directed=None, multigraph=None):
    """keys: the file holds a multigraph's edge keys, which kvox keeps as the attribute "key"."""
    nodes = sorted(line(node_id(n), node_attributes(n, dict(a))) for n, a in g.nodes(data=True))
    if g.is_multigraph():
        edges = [(u, v, dict(a, key=k) if keys else dict(a)) for u, v, k, a in g.edges(keys=True, data=True)]
    else:
        edges = [(u, v, dict(a)) for u, v, a in g.edges(data=True)]

    def ends(u, v):
        u, v = node_id(u), node_id(v)
        # An undirected edge has no first end.
        return "%s|%s" % ((u, v) if g.is_directed() or u <= v else (v, u))
    lines = sorted(line(ends(u, v), edge_attributes(a)) for u, v, a in edges)
    return {
        "directed": g.is_directed() if directed is None else directed,
        "multigraph": g.is_multigraph() if multigraph is None else multigraph,
        "nodes": nodes,
        "edges": lines,
    }


def save(name, data):
    with open(os.path.join(HERE, name + ".expected"), "w") as out:
        json.dump(data, out, indent=1, ensure_ascii=False)
        out.write("\n")


def ferries():
    """Directed, two parallel edges, a reciprocal one, a self-loop, Unicode, typed attributes."""
    g = nx.MultiDiGraph(name="ferries", season="summer")
    g.add_node("harbour", label="Myriel évêque", weight=2.5, rank=1, open=True)
    g.add_node("isle", label="Île Бориса", weight=1.0, rank=2, open=False)
    g.add_node("rock", label="rock", weight=0.5, rank=3, open=True)
    g.add_edge("harbour", "isle", minutes=25, kind="ferry")
    g.add_edge("harbour", "isle", minutes=30, kind="ferry")
    g.add_edge("isle", "harbour", minutes=25, kind="boat")
    g.add_edge("rock", "rock", minutes=5, kind="loop")
    return g


def main():
    # GEXF 1.2 with viz positions, colours and sizes.
    g = ferries()
    viz = {"harbour": (0.0, 0.0, (31, 119, 180)), "isle": (10.0, 5.5, (255, 0, 0)), "rock": (20.0, -1.0, (0, 128, 0))}
    for n, (x, y, (r, gg, b)) in viz.items():
        g.nodes[n]["viz"] = {"position": {"x": x, "y": y, "z": 0.0}, "color": {"r": r, "g": gg, "b": b, "a": 1.0},
                             "size": 3.0}
    nx.write_gexf(g, os.path.join(HERE, "ferries.gexf"))
    back = nx.read_gexf(os.path.join(HERE, "ferries.gexf"))

    def gexf_node(n, a):
        v = a.pop("viz", {})
        if "position" in v:
            a["x"], a["y"] = float(v["position"]["x"]), float(v["position"]["y"])
        if "color" in v:
            a["color"] = "#%02x%02x%02x" % (v["color"]["r"], v["color"]["g"], v["color"]["b"])
        if "size" in v:
            a["size"] = float(v["size"])
        return a

    def gexf_edge(a):
        a.pop("id", None)
        if "networkx_key" in a:
            a["key"] = a.pop("networkx_key")
        return a
    save("ferries.gexf", expected(back, node_attributes=gexf_node, edge_attributes=gexf_edge, keys=True))

    # GML: networkx writes every character outside ASCII as a reference (&#233;).
    g = nx.relabel_nodes(ferries(), {"harbour": "Myriel évêque", "isle": "Île Бориса"})
    for n in g.nodes:
        del g.nodes[n]["label"]
        g.nodes[n]["open"] = int(g.nodes[n]["open"])
    nx.write_gml(g, os.path.join(HERE, "ferries.gml"))
    back = nx.read_gml(os.path.join(HERE, "ferries.gml"), label=None)

    def gml_node(n, a):
        # kvox numbers the nodes; GML's label is the name networkx gave.
        a["label"] = a.pop("label")
        return a
    ids = {n: str(i) for i, n in enumerate(back.nodes)}
    save("ferries.gml", expected(back, node_id=lambda n: ids[n], node_attributes=gml_node, keys=True))

    # GraphML, typed keys.
    g = ferries()
    nx.write_graphml(g, os.path.join(HERE, "ferries.graphml"))
    back = nx.read_graphml(os.path.join(HERE, "ferries.graphml"))
    save("ferries.graphml", expected(back, edge_attributes=lambda a: {k: v for k, v in a.items() if k != "id"}))

    # node-link JSON.
    g = ferries()
    with open(os.path.join(HERE, "ferries.json"), "w") as out:
        json.dump(nx.node_link_data(g), out, indent=1, ensure_ascii=False)
    with open(os.path.join(HERE, "ferries.json")) as f:
        back = nx.node_link_graph(json.load(f))
    save("ferries.json", expected(back, keys=True))

    # Edge lists: networkx's own lines with a dict, and weighted lines as igraph's .ncol has them.
    g = ferries()
    nx.write_edgelist(g, os.path.join(HERE, "ferries.edgelist"))
    back = nx.read_edgelist(os.path.join(HERE, "ferries.edgelist"), create_using=nx.MultiDiGraph)
    save("ferries.edgelist", expected(back))
    g = nx.MultiGraph()
    g.add_weighted_edges_from([("a", "b", 1.5), ("b", "c", 2.0), ("a", "b", 3.0), ("c", "c", 1.0)])
    nx.write_weighted_edgelist(g, os.path.join(HERE, "weighted.ncol"))
    back = nx.read_weighted_edgelist(os.path.join(HERE, "weighted.ncol"), create_using=nx.MultiGraph)
    save("weighted.ncol", expected(back))
    nx.write_edgelist(g, os.path.join(HERE, "weighted.tsv"), delimiter="\t", data=["weight"])
    back = nx.read_edgelist(os.path.join(HERE, "weighted.tsv"), delimiter="\t", data=[("weight", float)],
                            create_using=nx.MultiGraph)
    save("weighted.tsv", expected(back))

    # Pajek: names and weights (networkx's extra "key value" pairs are not Pajek).
    g = nx.MultiDiGraph()
    g.add_weighted_edges_from([("harbour", "isle", 1.5), ("harbour", "isle", 2.0), ("isle", "harbour", 1.0),
                               ("rock", "rock", 0.5)])
    nx.write_pajek(g, os.path.join(HERE, "ferries.net"))
    back = nx.read_pajek(os.path.join(HERE, "ferries.net"))

    def pajek_node(n, a):
        # kvox keeps the vertex's number as its id and its name as the label.
        a.pop("id")
        a["label"] = n
        return a
    numbers = {n: a["id"] for n, a in back.nodes(data=True)}
    save("ferries.net", expected(back, node_id=lambda n: numbers[n], node_attributes=pajek_node))


main()
