def main(graph):
    print("incorrect")
