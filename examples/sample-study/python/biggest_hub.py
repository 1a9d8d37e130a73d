# Judges "select the node with the most links". The program calls main(graph) once the
# participant has answered: the answer is right when the script's output ends with "correct".
# For a training question the participant then sees the graph as the script leaves it, so the
# script also shows the right answer: in red, with the selection cleared (the view draws
# selected nodes in the selection colour, which would hide the red).

RIGHT_ANSWER_COLOR = "#e41a1c"


def selected_nodes(graph):
    if not graph.has_property("selection"):
        return set()
    return {n for n, chosen in zip(graph.nodes(), graph.node_values("selection")) if chosen}


def biggest_hubs(graph):
    nodes = graph.nodes()
    most = max(graph.degree(n) for n in nodes)
    return {n for n in nodes if graph.degree(n) == most}


def show(graph, nodes):
    if graph.has_property("selection"):
        graph.set_all_node_values("selection", False)
    for n in nodes:
        graph.set_node_value("color", n, RIGHT_ANSWER_COLOR)


def main(graph):
    right = biggest_hubs(graph)
    chosen = selected_nodes(graph)
    show(graph, right)
    # Any one of the nodes that share the highest degree is right.
    print("correct" if len(chosen) == 1 and chosen <= right else "wrong")
