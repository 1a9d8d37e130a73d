# Judges "select every family linked to the Strozzi": right when the selection is exactly the
# Strozzi's neighbours. Prints "correct" or "wrong"; the program reads the end of the output.
# Shows the right answer in red, with the selection cleared so that the red is not hidden.

FAMILY = "Strozzi"
RIGHT_ANSWER_COLOR = "#e41a1c"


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
    chosen = selected_nodes(graph)
    if graph.has_property("selection"):
        graph.set_all_node_values("selection", False)
    for n in partners:
        graph.set_node_value("color", n, RIGHT_ANSWER_COLOR)
    print("correct" if chosen == partners else "wrong")
