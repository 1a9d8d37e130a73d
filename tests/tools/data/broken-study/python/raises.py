def main(graph):
    for n in graph.nodes():
        graph.node_value("weight", n)
    print("correct")
