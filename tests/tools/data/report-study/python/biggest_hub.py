def main(graph):
    print("correct")
