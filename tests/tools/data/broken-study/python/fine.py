def main(graph):
    print("wrong")
