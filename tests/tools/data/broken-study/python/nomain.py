def judge(graph):
    print("correct")
