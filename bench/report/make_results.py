#!/usr/bin/python3
"""A study folder with many participants' results, for timing kvox report.

make_results.py FOLDER [PARTICIPANTS] [QUESTIONS]: an evaluation file of QUESTIONS questions in
four groups (one in ten judged by a script, one in twenty without limit) and one results file
per participant, each with its own order, some time-outs and some NoAnswer; the last run stops
half-way. The same arguments always give the same files.
"""
import os
import random
import sys

folder = sys.argv[1]
participants = int(sys.argv[2]) if len(sys.argv) > 2 else 50
count = int(sys.argv[3]) if len(sys.argv) > 3 else 100
rng = random.Random(20261220)

questions = []
for i in range(1, count + 1):
    kind = "Python" if i % 10 == 0 else "Standard"
    limit = -1 if i % 20 == 7 else rng.choice((20, 30, 45, 60))
    questions.append({"id": i, "kind": kind, "limit": limit, "group": (i - 1) * 4 // count,
                      "answers": ["A%d" % a for a in range(1, 5)], "valid": "A%d" % rng.randint(1, 4),
                      "difficulty": rng.uniform(0.3, 0.95)})

os.makedirs(os.path.join(folder, "results"), exist_ok=True)
os.makedirs(os.path.join(folder, "python"), exist_ok=True)
with open(os.path.join(folder, "python", "check.py"), "w") as f:
    f.write("def main(graph):\n    print('correct')\n")
lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<evaluation>", "  <configuration>",
         "    <answerduration>30</answerduration>", "    <breakevery>25</breakevery>", "    <breaktime>60</breaktime>",
         "    <showRemainingQuestionTime>false</showRemainingQuestionTime>", "  </configuration>",
         "  <TrainingQuestions>", '    <question id="0" anstype="Standard"><view kvoxid="0"/><text>Training</text>'
         '<answers valid="A1"><validanswerexplanation>A1</validanswerexplanation><answer>A1</answer>'
         "<answer>A2</answer></answers></question>", "  </TrainingQuestions>"]
for group in range(4):
    lines.append("  <questionsGroup>")
    for q in (q for q in questions if q["group"] == group):
        duration = ' duration="%d"' % q["limit"]
        if q["kind"] == "Python":
            body = '<answers script="check.py"/>'
        else:
            body = '<answers valid="%s">%s</answers>' % (q["valid"], "".join("<answer>%s</answer>" % a for a in q["answers"]))
        lines.append('    <question id="%d" anstype="%s"%s><view kvoxid="0"/><text>Question %d: which node is '
                     'the most central?</text>%s</question>' % (q["id"], q["kind"], duration, q["id"], body))
    lines.append("  </questionsGroup>")
lines.append("</evaluation>")
with open(os.path.join(folder, "evaluation.xml"), "w") as f:
    f.write("\n".join(lines) + "\n")

for p in range(participants):
    order = []
    for group in range(4):
        ids = [q["id"] for q in questions if q["group"] == group]
        rng.shuffle(ids)
        order += ids
    skill = rng.uniform(-0.15, 0.1)
    answered = questions if p < participants - 1 else questions[: count // 2]
    out = ["#Question order:" + "".join("%d;" % i for i in order), "#Question ID;Answer time;Answer correct?;Answer chosen"]
    for q in answered:
        limit = q["limit"]
        if limit > 0 and rng.random() < 0.06:
            out.append("%d;%d;false;NoAnswer" % (q["id"], limit))
            continue
        right = rng.random() < q["difficulty"] + skill
        time = -1 if limit < 0 else min(limit - 1, max(1, int(rng.lognormvariate(2.2, 0.5))))
        if q["kind"] == "Python":
            out.append("%d;%d;%s;%s" % (q["id"], time, "true" if right else "false",
                                         "Python" if rng.random() > 0.03 else "NoAnswer"))
        elif rng.random() < 0.02:
            out.append("%d;%d;false;NoAnswer" % (q["id"], time))
        else:
            choice = q["valid"] if right else rng.choice([a for a in q["answers"] if a != q["valid"]])
            out.append("%d;%d;%s;%s" % (q["id"], time, "true" if right else "false", choice))
    with open(os.path.join(folder, "results", "r_p%02d.csv" % (p + 1)), "w") as f:
        f.write("\n".join(out) + "\n")
