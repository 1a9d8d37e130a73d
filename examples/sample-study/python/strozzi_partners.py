# Judges "select every family linked to the Strozzi": right when the selection is exactly the
# Strozzi's neighbours. Prints "correct" or "wrong"; the program reads the end of the output.

FAMILY = "Strozzi"


def selected_nodes(graph):
    if not graph.has_property("selection"):
        return set()
    return {n for n, chosen in zip(graph.nodes(), graph.node_values("selection")) if chosen}


def node_labelled(graph, label):
    for n, text in zip(graph.nodes(), graph.node_values("label")):
        if text == label:
            return n
    raise LookupError("no node is labelled " + label)


def main(graph):
    partners = set(graph.neighbors(node_labelled(graph, FAMILY)))
    for n in partners:
        graph.set_node_value("color", n, "#e41a1c")
    print("correct" if selected_nodes(graph) == partners else "wrong")
