#!/usr/bin/python3
"""The page of "kvox report": figures and numbers of a study's results in one HTML file.

kvox gathers the results and the study and hands them over as two files: the tidy table that
"kvox results" writes (every column it has; columns this script does not know are left alone)
and a JSON description of the study and of where the results came from. Everything the page
shows is computed here, so that the page and its numbers come from one place.
"""

import argparse
import csv
import html
import io
import json
import math
import multiprocessing
import os
import re
import sys
import xml.etree.ElementTree as ElementTree
from collections import Counter, OrderedDict

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

# 95 % two-sided normal quantile.
Z95 = 1.959963984540054

RIGHT = "#2e7d32"
WRONG = "#c62828"
NEUTRAL = "#546e7a"
LIGHT = "#b0bec5"
TIMEOUT = "#d84315"
# The answers-chosen entry of the runs that ran out of time.
TIMED_OUT = "\x00timed-out"

plt.rcParams.update({
    "svg.fonttype": "none",      # text stays text: small pages, selectable words
    "svg.hashsalt": "kvox-report",  # the same results give the same page
    "text.parse_math": False,    # answer texts and names may hold "$"
    "font.family": "DejaVu Sans",
    "font.size": 9,
    "axes.spines.top": False,
    "axes.spines.right": False,
    "axes.grid": True,
    "grid.color": "#e0e0e0",
    "grid.linewidth": 0.6,
})


class Catalogue:
    """English source texts and their translation, from a Qt Linguist catalogue (context KvoxReport)."""

    def __init__(self, path, lang):
        self.lang = lang
        self.texts = {}
        if lang != "en" and path:
            root = ElementTree.parse(path).getroot()
            for context in root.iter("context"):
                if context.findtext("name") != "KvoxReport":
                    continue
                for message in context.iter("message"):
                    source = message.findtext("source")
                    translation = message.findtext("translation")
                    if source and translation:
                        self.texts[source] = translation

    def __call__(self, source, **values):
        text = self.texts.get(source, source)
        return text.format(**values) if values else text

    def number(self, value, decimals=1):
        if value is None or (isinstance(value, float) and math.isnan(value)):
            return "–"
        text = "{:.{}f}".format(value, decimals)
        return text.replace(".", ",") if self.lang == "fr" else text

    def percent(self, share, decimals=1):
        if share is None:
            return "–"
        text = self.number(100.0 * share, decimals)
        return text + ("\u00a0%" if self.lang == "fr" else "%")

    def seconds(self, value):
        if value is None:
            return "–"
        decimals = 0 if float(value).is_integer() else (1 if abs(value * 10 - round(value * 10)) < 1e-9 else 2)
        return self.number(value, decimals) + "\u00a0s"


def wilson(k, n, z=Z95):
    """Wilson score interval of k successes in n trials."""
    if n == 0:
        return None, None
    p = k / n
    denominator = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denominator
    half = z / denominator * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return max(0.0, centre - half), min(1.0, centre + half)


def median(values):
    values = sorted(values)
    n = len(values)
    if n == 0:
        return None
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def quartiles(values):
    """First and third quartile, linear between order statistics (as the box plots draw them)."""
    values = sorted(values)
    if not values:
        return None, None

    def at(q):
        position = q * (len(values) - 1)
        low = math.floor(position)
        high = min(low + 1, len(values) - 1)
        return values[low] + (values[high] - values[low]) * (position - low)

    return at(0.25), at(0.75)


def truthy(text):
    return text.strip().lower() in ("true", "1", "yes")


def whole(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return None


class Answer:
    """One row of the tidy table."""

    __slots__ = ("participant", "question", "position", "time", "correct", "answer", "timed_out", "slot",
                 "group_position", "logged")


def read_rows(path, limits):
    """The tidy table; limits maps question ids to their time limit in seconds (-1: none)."""
    with open(path, newline="", encoding="utf-8") as handle:
        reader = csv.DictReader(handle)
        columns = reader.fieldnames or []
        rows = []
        for record in reader:
            row = Answer()
            row.participant = record["participant"]
            row.question = int(record["question"])
            row.position = whole(record.get("position"))
            row.correct = truthy(record.get("correct", ""))
            row.answer = record.get("answer", "")
            row.slot = (record.get("slot") or "").strip() or None
            row.group_position = whole(record.get("group_position")) or None
            # The log's milliseconds are the finer measure; without them, the results file's
            # seconds, where they are a duration (-1 means the question had no limit).
            milliseconds = whole(record.get("answer_ms"))
            seconds = whole(record.get("time"))
            row.logged = milliseconds is not None and milliseconds >= 0
            if row.logged:
                row.time = milliseconds / 1000.0
            elif seconds is not None and seconds >= 0:
                row.time = float(seconds)
            else:
                row.time = None
            if "timed_out" in columns:
                row.timed_out = truthy(record.get("timed_out") or "")
            else:
                limit = limits.get(row.question)
                if limit is None:
                    row.timed_out = None  # no evaluation file: the limit is not known
                else:
                    # A time-out is stored as the whole limit used, wrong, with no answer.
                    row.timed_out = (limit > 0 and row.answer == "NoAnswer" and seconds is not None
                                     and seconds >= limit)
            rows.append(row)
    return columns, rows




def svg_of(figure, name):
    """The figure as an SVG element for inlining: no XML prologue, ids made unique to the figure."""
    buffer = io.StringIO()
    figure.savefig(buffer, format="svg", bbox_inches="tight", metadata={"Date": None, "Creator": None})
    plt.close(figure)
    text = buffer.getvalue()
    text = text[text.index("<svg"):]
    text = re.sub(r"<metadata>.*?</metadata>", "", text, flags=re.S)
    ids = set(re.findall(r'id="([^"]+)"', text))
    if ids:
        pattern = re.compile(r'(id="|#)(' + "|".join(re.escape(i) for i in sorted(ids, key=len, reverse=True)) + r')\b')
        text = pattern.sub(lambda m: m.group(1) + name + "-" + m.group(2), text)
    return text.replace("<svg ", '<svg role="img" aria-labelledby="' + name + '-title" ', 1)


def question_axis(axis, labels):
    axis.set_yticks(range(len(labels)))
    axis.set_yticklabels(labels)
    axis.set_ylim(len(labels) - 0.5, -0.5)
    axis.grid(axis="y", visible=False)


def height_for(count):
    return max(1.3, 0.26 * count + 1.0)


def figure_accuracy(t, stats):
    labels = [t("Q{id}", id=s["id"]) for s in stats]
    figure, axis = plt.subplots(figsize=(6.0, height_for(len(stats))))
    for script in (False, True):
        rows = [(y, s) for y, s in enumerate(stats) if s["n"] and (s["type"] == "Python") == script]
        if not rows:
            continue
        colour = NEUTRAL if script else RIGHT
        axis.hlines([y for y, _ in rows], [100 * s["low"] for _, s in rows], [100 * s["high"] for _, s in rows],
                    color=colour, linewidth=2, alpha=0.5)
        axis.plot([100 * s["accuracy"] for _, s in rows], [y for y, _ in rows], "o", color=colour, markersize=5,
                  linestyle="none")
    question_axis(axis, labels)
    axis.set_xlim(-2, 102)
    axis.set_xlabel(t("answers right (%), with 95% Wilson interval"))
    return svg_of(figure, "fig-accuracy")


def figure_times(t, stats):
    labels = [t("Q{id}", id=s["id"]) for s in stats]
    figure, axis = plt.subplots(figsize=(6.0, height_for(len(stats))))
    boxes, places = [], []
    for y, s in enumerate(stats):
        if s["times"]:
            boxes.append(s["times"])
            places.append(y)
    if boxes:
        axis.boxplot(boxes, positions=places, vert=False, widths=0.6, showfliers=False, manage_ticks=False,
                     medianprops={"color": "#1565c0", "linewidth": 1.6},
                     boxprops={"color": NEUTRAL}, whiskerprops={"color": NEUTRAL}, capprops={"color": NEUTRAL})
    xs, ys, tx, ty = [], [], [], []
    for y, s in enumerate(stats):
        count = len(s["times"])
        for i, value in enumerate(s["times"]):
            xs.append(value)
            ys.append(y + (0.5 - (i + 0.5) / count) * 0.5 if count > 1 else y)
        for i, value in enumerate(s["timeout_times"]):
            tx.append(value)
            ty.append(y + 0.1 * (i % 3 - 1))
    axis.scatter(xs, ys, s=9, color="#263238", alpha=0.55, linewidths=0, zorder=3)
    if tx:
        axis.scatter(tx, ty, s=36, marker="x", color=TIMEOUT, linewidths=1.4, zorder=4, label=t("time-out"))
        axis.legend(loc="lower right", bbox_to_anchor=(1.0, 1.0), frameon=False, borderaxespad=0.2)
    question_axis(axis, labels)
    axis.set_xlim(left=0)
    axis.set_xlabel(t("time used (s)"))
    return svg_of(figure, "fig-times")


def stacked_bars(axis, segments, counted):
    """Bars of shares, one row per y: segments are (y, count, total, colour) in drawing order."""
    by_colour = OrderedDict()
    left_of = {}
    for y, count, total, colour in segments:
        if count == 0:
            continue
        width = 100.0 * count / (total or 1)
        left = left_of.get(y, 0.0)
        by_colour.setdefault(colour, ([], [], []))
        for values, value in zip(by_colour[colour], (y, width, left)):
            values.append(value)
        if counted and width >= 9:
            axis.text(left + width / 2, y, str(count), ha="center", va="center", fontsize=7,
                      color="#263238" if colour == LIGHT else "white")
        left_of[y] = left + width
    for colour, (ys, widths, lefts) in by_colour.items():
        axis.barh(ys, widths, left=lefts, color=colour, edgecolor="white", linewidth=0.8, height=0.7)


def figure_answers(t, stats):
    standard = [s for s in stats if s["type"] != "Python"]
    labels = [t("Q{id}", id=s["id"]) for s in standard]
    figure, axis = plt.subplots(figsize=(6.0, height_for(len(standard))))
    segments = []
    for y, s in enumerate(standard):
        for text, count in s["chosen"]:
            segments.append((y, count, s["n"], {s["valid"]: RIGHT, TIMED_OUT: TIMEOUT, "NoAnswer": NEUTRAL}.get(text, LIGHT)))
    stacked_bars(axis, segments, len(standard) <= 40)
    question_axis(axis, labels)
    axis.set_xlim(0, 100)
    axis.set_xlabel(t("share of the runs (%)"))
    return svg_of(figure, "fig-answers")


def figure_scripts(t, stats):
    scripts = [s for s in stats if s["type"] == "Python"]
    labels = [t("Q{id}", id=s["id"]) for s in scripts]
    figure, axis = plt.subplots(figsize=(6.0, height_for(len(scripts))))
    segments = []
    for y, s in enumerate(scripts):
        for count, colour in ((s["judged_right"], RIGHT), (s["judged_wrong"], LIGHT),
                              (s["not_run"], NEUTRAL), (s["timeouts"], TIMEOUT)):
            segments.append((y, count, s["n"], colour))
    stacked_bars(axis, segments, len(scripts) <= 40)
    question_axis(axis, labels)
    axis.set_xlim(0, 100)
    axis.set_xlabel(t("share of the runs (%)"))
    return svg_of(figure, "fig-scripts")


def figure_participants(t, people):
    labels = [p["name"] for p in people]
    figure, (left, right) = plt.subplots(1, 2, sharey=True, figsize=(7.0, height_for(len(people))))
    ys = list(range(len(people)))
    left.barh(ys, [100 * p["accuracy"] if p["accuracy"] is not None else 0 for p in people], color=RIGHT, height=0.6)
    right.barh(ys, [p["median"] or 0 for p in people], color=NEUTRAL, height=0.6)
    for y, p in enumerate(people):
        if p["timeouts"]:
            right.text(p["median"] or 0, y, "  " + t("time-outs: {n}", n=p["timeouts"]), va="center", fontsize=8,
                       color=TIMEOUT)
    question_axis(left, labels)
    left.set_xlim(0, 100)
    left.set_xlabel(t("answers right (%)"))
    right.set_xlabel(t("median time (s)"))
    right.grid(axis="y", visible=False)
    return svg_of(figure, "fig-participants")


def figure_order(t, positions, points):
    figure, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(7.0, 4.6))
    xs = [p["position"] for p in positions]
    top.fill_between(xs, [100 * p["low"] for p in positions], [100 * p["high"] for p in positions],
                     color=RIGHT, alpha=0.15, linewidth=0, step="mid")
    top.plot(xs, [100 * p["accuracy"] for p in positions], "o-", color=RIGHT, markersize=3, linewidth=1)
    top.set_ylim(-2, 102)
    top.set_ylabel(t("answers right (%)"))
    if points:
        bottom.scatter([x for x, _ in points], [y for _, y in points], s=12, color="#263238", alpha=0.6, linewidths=0)
    medians = [(p["position"], p["median"]) for p in positions if p["median"] is not None]
    if medians:
        bottom.plot([m[0] for m in medians], [m[1] for m in medians], "-", color="#1565c0", linewidth=1.4,
                    label=t("median"))
        bottom.legend(loc="upper right", frameon=False)
    bottom.set_ylabel(t("time used (s)"))
    bottom.set_xlabel(t("position in the run"))
    bottom.set_ylim(bottom=0)
    bottom.xaxis.set_major_locator(MaxNLocator(integer=True))
    return svg_of(figure, "fig-order")


def figure_group_order(t, cells, groups, places):
    figure, (left, right) = plt.subplots(1, 2, sharex=True, figsize=(7.0, 3.0))
    for number, colour in zip(groups, plt.get_cmap("tab10").colors):
        mine = [c for c in cells if c["group"] == number]
        label = t("group {n}", n=number)
        left.plot([c["place"] for c in mine], [100 * c["accuracy"] for c in mine], "o-", color=colour, label=label)
        timed = [c for c in mine if c["median"] is not None]
        right.plot([c["place"] for c in timed], [c["median"] for c in timed], "o-", color=colour, label=label)
    left.set_ylim(-2, 102)
    left.set_ylabel(t("answers right (%)"))
    right.set_ylabel(t("median time (s)"))
    right.set_ylim(bottom=0)
    for axis in (left, right):
        axis.set_xlabel(t("place of the group in the run"))
        axis.set_xticks(places)
    right.legend(loc="lower right", frameon=False, fontsize=8)
    return svg_of(figure, "fig-group-order")


def group_places(rows, group_of):
    """Fills in each row's group place (the rank of its group's first position) where the table has none."""
    first = {}
    for row in rows:
        if row.position and row.question in group_of:
            key = (row.participant, group_of[row.question])
            first[key] = min(first.get(key, row.position), row.position)
    for row in rows:
        if row.group_position is None and row.position and row.question in group_of:
            mine = first[(row.participant, group_of[row.question])]
            row.group_position = 1 + sum(1 for (who, _), place in first.items() if who == row.participant and place < mine)


def figure_slots(t, slots):
    labels = [t("slot {slot}", slot=s["slot"]) for s in slots]
    figure, (left, right) = plt.subplots(1, 2, sharey=True, figsize=(7.0, height_for(len(slots))))
    for y, s in enumerate(slots):
        left.plot([100 * s["low"], 100 * s["high"]], [y, y], color=RIGHT, linewidth=2, alpha=0.5)
        left.plot(100 * s["accuracy"], y, "o", color=RIGHT)
        if s["median"] is not None:
            right.barh(y, s["median"], color=NEUTRAL, height=0.6)
    question_axis(left, labels)
    left.set_xlim(-2, 102)
    left.set_xlabel(t("answers right (%)"))
    right.set_xlabel(t("median time (s)"))
    right.grid(axis="y", visible=False)
    return svg_of(figure, "fig-slots")




def question_stats(questions, rows):
    by_question = OrderedDict((q["id"], []) for q in questions)
    for row in rows:
        by_question.setdefault(row.question, []).append(row)
    stats = []
    for q in questions:
        answers = by_question.get(q["id"], [])
        n = len(answers)
        k = sum(1 for a in answers if a.correct)
        low, high = wilson(k, n)
        timed_out = [a for a in answers if a.timed_out]
        times = sorted(a.time for a in answers if a.time is not None and not a.timed_out)
        first, third = quartiles(times)
        # The right answer, the others as the file lists them, answers the file does not list,
        # no answer chosen, time-outs.
        chosen = Counter(a.answer for a in answers if not a.timed_out)
        listed = list(q.get("answers", []))
        if q.get("valid") in listed:
            listed.remove(q["valid"])
            listed.insert(0, q["valid"])
        order = [(text, chosen.get(text, 0)) for text in listed]
        order += sorted((text, count) for text, count in chosen.items() if text not in listed and text != "NoAnswer")
        if chosen.get("NoAnswer"):
            order.append(("NoAnswer", chosen["NoAnswer"]))
        if timed_out:
            order.append((TIMED_OUT, len(timed_out)))
        stats.append({
            "id": q["id"], "type": q.get("type", ""), "text": q.get("text", ""), "valid": q.get("valid"),
            "limit": q.get("duration"), "known": q.get("known", True),
            "n": n, "k": k, "accuracy": k / n if n else None, "low": low, "high": high,
            "times": times, "median": median(times), "q1": first, "q3": third,
            "timeouts": len(timed_out), "timeout_times": [a.time for a in timed_out if a.time is not None],
            "chosen": order, "answers": q.get("answers", []),
            "judged_right": sum(1 for a in answers if a.answer == "Python" and a.correct),
            "judged_wrong": sum(1 for a in answers if a.answer == "Python" and not a.correct),
            "not_run": sum(1 for a in answers if a.answer != "Python" and not a.timed_out),
        })
    return stats


def participant_stats(order, rows_of):
    people = []
    for name in order:
        answers = rows_of[name]
        n = len(answers)
        k = sum(1 for a in answers if a.correct)
        times = [a.time for a in answers if a.time is not None and not a.timed_out]
        people.append({"name": name, "n": n, "k": k, "accuracy": k / n if n else None, "median": median(times),
                       "timeouts": sum(1 for a in answers if a.timed_out)})
    return people


def position_stats(rows):
    by_position = {}
    for row in rows:
        if row.position:
            by_position.setdefault(row.position, []).append(row)
    positions = []
    for position in sorted(by_position):
        answers = by_position[position]
        n = len(answers)
        k = sum(1 for a in answers if a.correct)
        low, high = wilson(k, n)
        times = [a.time for a in answers if a.time is not None and not a.timed_out]
        positions.append({"position": position, "n": n, "k": k, "accuracy": k / n, "low": low, "high": high,
                          "median": median(times)})
    return positions


def group_stats(rows, key):
    groups = OrderedDict()
    for row in rows:
        groups.setdefault(key(row), []).append(row)
    result = []
    for name, answers in groups.items():
        n = len(answers)
        k = sum(1 for a in answers if a.correct)
        low, high = wilson(k, n)
        times = [a.time for a in answers if a.time is not None and not a.timed_out]
        result.append({"name": name, "n": n, "k": k, "accuracy": k / n if n else None, "low": low, "high": high,
                       "median": median(times), "participants": len({a.participant for a in answers})})
    return result



STYLE = """
body{font-family:"DejaVu Sans",Verdana,sans-serif;font-size:14px;color:#212121;margin:0;background:#fff}
main{max-width:1280px;margin:0 auto;padding:16px 28px 40px}
h1{font-size:24px;margin:8px 0 4px}h2{font-size:19px;margin:32px 0 8px;border-bottom:2px solid #cfd8dc;padding-bottom:4px}
h3{font-size:16px;margin:22px 0 6px}
p.lead{color:#455a64;margin:0 0 12px}
section.figure{display:flex;flex-wrap:wrap;gap:18px;align-items:flex-start;margin:6px 0 18px}
section.figure>div.plot{flex:1 1 520px;max-width:720px}section.figure>div.plot svg{width:100%;height:auto}
section.figure>div.numbers{flex:1 1 380px;max-height:640px;overflow:auto}
p.words{background:#f5f7f8;border-left:4px solid #90a4ae;padding:8px 12px;margin:4px 0 10px;max-width:1100px}
table{border-collapse:collapse;font-size:12.5px}th,td{padding:3px 8px;border-bottom:1px solid #e0e0e0;text-align:right;vertical-align:top}
th{background:#eceff1;position:sticky;top:0}td.text,th.text{text-align:left}
td.right{color:#2e7d32;font-weight:bold}.note{color:#bf360c}
dl.facts{display:grid;grid-template-columns:max-content auto;gap:2px 14px;margin:8px 0}dl.facts dt{font-weight:bold}dl.facts dd{margin:0}
"""


def esc(value):
    return html.escape(str(value), quote=True)


def cell(value, css=None):
    return "<td{}>{}</td>".format(' class="{}"'.format(css) if css else "", value)


def table(ident, headers, rows):
    parts = ['<table id="{}"><thead><tr>'.format(ident)]
    for header, css in headers:
        parts.append("<th{}>{}</th>".format(' class="{}"'.format(css) if css else "", esc(header)))
    parts.append("</tr></thead><tbody>")
    for attributes, cells in rows:
        parts.append("<tr{}>{}</tr>".format(attributes, "".join(cells)))
    parts.append("</tbody></table>")
    return "".join(parts)


def interval(t, low, high):
    if low is None:
        return "–"
    return "[{}, {}]".format(t.percent(low), t.percent(high))


def figure_block(title_id, title, words, svg, numbers):
    return ('<h3 id="{0}-title">{1}</h3><p class="words">{2}</p><section class="figure">'
            '<div class="plot">{3}</div><div class="numbers">{4}</div></section>').format(
        title_id, esc(title), words, svg, numbers)


class Figures:
    """The page's figures, drawn side by side in worker processes once the page is laid out."""

    def __init__(self):
        self.jobs = []

    def add(self, function, *arguments):
        self.jobs.append((function, arguments))
        return "\x00figure{}\x00".format(len(self.jobs) - 1)

    def fill(self, page):
        workers = min(len(self.jobs), os.cpu_count() or 1)
        svgs = None
        if workers > 1 and "fork" in multiprocessing.get_all_start_methods():
            try:
                with multiprocessing.get_context("fork").Pool(workers) as pool:
                    svgs = pool.map(draw, self.jobs)
            except OSError:
                svgs = None  # no shared memory for the pool's locks (some containers): one by one
        if svgs is None:
            svgs = [draw(job) for job in self.jobs]
        return re.sub("\x00figure(\\d+)\x00", lambda m: svgs[int(m.group(1))], page)


def draw(job):
    function, arguments = job
    return function(*arguments)


def build(arguments):
    with open(arguments.study, encoding="utf-8") as handle:
        study = json.load(handle)
    t = Catalogue(arguments.catalogue, arguments.lang)
    evaluation = study.get("evaluation")
    figures = Figures()

    questions = []
    limits = {}
    if evaluation:
        for number, group in enumerate(evaluation["groups"], start=1):
            for q in group:
                q = dict(q)
                q["group"] = number
                questions.append(q)
                limits[q["id"]] = q.get("duration", -1)
    columns, rows = read_rows(arguments.rows, limits)
    known = {q["id"] for q in questions}
    strangers = []
    for row in rows:
        if row.question not in known:
            known.add(row.question)
            strangers.append(row.question)
            questions.append({"id": row.question, "type": "", "text": "", "answers": [], "known": False,
                              "group": None})

    # A run is complete when it answered every question of the study (without the evaluation
    # file: as many as the fullest run).
    order, rows_of = [], OrderedDict()
    for row in rows:
        if row.participant not in rows_of:
            rows_of[row.participant] = []
            order.append(row.participant)
        rows_of[row.participant].append(row)
    for source in study.get("sources", []):
        for entry in source.get("files", []):
            if entry.get("status") == "ok" and entry["participant"] not in rows_of:
                rows_of[entry["participant"]] = []
                order.append(entry["participant"])
    wanted = {q["id"] for q in questions if q.get("known", True)} if evaluation else None
    stored = {entry["participant"] for source in study.get("sources", []) for entry in source.get("files", [])
              if entry.get("kind") == "incomplete"}
    fullest = max((len({a.question for a in answers}) for name, answers in rows_of.items() if name not in stored),
                  default=0)
    incomplete = []
    for name in order:
        answered = {a.question for a in rows_of[name]}
        if wanted is not None:
            missing = sorted(wanted - answered)
        else:
            missing = [] if len(answered) == fullest else None
        if missing or missing is None or name in stored:
            incomplete.append({"name": name, "answered": len(answered), "missing": missing or [],
                               "stored": name in stored})
    left_out = {p["name"] for p in incomplete}
    for journal in study.get("journals", []):
        incomplete.append({"name": t("{name} (started {date})", name=journal["participant"], date=journal["started"]),
                           "answered": journal["answers"], "missing": [], "journal": journal["path"]})
    complete = [name for name in order if name not in left_out]
    used = [row for row in rows if row.participant not in left_out]
    timeouts_known = "timed_out" in columns or evaluation is not None

    stats = question_stats(questions, used)
    total = len(wanted) if wanted is not None else fullest
    body = []

    # Heading and the study itself.
    files = [entry for source in study.get("sources", []) for entry in source.get("files", [])]
    dates = sorted(entry["modified"] for entry in files if entry.get("modified"))
    body.append("<h1>{}</h1>".format(esc(t("Results of the study"))))
    body.append('<p class="lead">{}</p>'.format(esc(t(
        "{complete} complete runs, {incomplete} incomplete, {questions} evaluation questions; report made {date}.",
        complete=len(complete), incomplete=len(incomplete), questions=total,
        date=study.get("generated", "")))))

    body.append('<h2 id="study">{}</h2>'.format(esc(t("The study"))))
    facts = []
    if evaluation:
        configuration = evaluation["configuration"]
        limit = configuration.get("answerduration", -1)
        facts.append((t("Evaluation file"), esc(evaluation.get("source", ""))))
        facts.append((t("Default time limit"), esc(t.seconds(limit) if limit and limit > 0 else t("none"))))
        every, pause = configuration.get("breakevery", -1), configuration.get("breaktime", -1)
        facts.append((t("Breaks"), esc(t("a break of {time} after every {n} questions",
                                         time=t.seconds(pause), n=every) if every and every > 0 else t("none"))))
        facts.append((t("Remaining time shown"),
                      esc(t("throughout") if configuration.get("showRemainingQuestionTime") else t("in the last 5 seconds"))))
        facts.append((t("Training questions"), str(len(evaluation.get("training", [])))))
        groups = evaluation["groups"]
        facts.append((t("Question groups"), esc("; ".join(
            t("group {n}: questions {ids}", n=i, ids=", ".join(str(q["id"]) for q in g) or "–")
            for i, g in enumerate(groups, start=1)))))
    else:
        facts.append((t("Evaluation file"), '<span class="note">{}</span>'.format(esc(t(
            "none among the sources: question texts, limits and time-outs are unknown")))))
    facts.append((t("Participants"), esc(t("{n} ({complete} complete runs)", n=len(order), complete=len(complete)))))
    if dates:
        facts.append((t("Results files dated"), esc(t("from {first} to {last}", first=dates[0], last=dates[-1]))))
    body.append('<dl class="facts">' + "".join("<dt>{}</dt><dd>{}</dd>".format(esc(k), v) for k, v in facts) + "</dl>")

    source_rows = []
    for source in study.get("sources", []):
        for entry in source.get("files", []):
            if entry.get("status") == "ok":
                status = esc(t("read"))
            elif entry.get("status") == "duplicate":
                status = esc(t("left out: the same file came from an earlier source"))
            else:
                status = '<span class="note">{}</span>'.format(esc(t("left out: {reason}", reason=entry.get("error", ""))))
            source_rows.append(("", [cell(esc(source["path"]), "text"), cell(esc(entry["file"]), "text"),
                                     cell(esc(entry.get("participant", "")), "text"),
                                     cell(esc(entry.get("modified", "")), "text"), cell(status, "text")]))
        if not source.get("files"):
            source_rows.append(("", [cell(esc(source["path"]), "text"), cell(esc(t("no results file")), "text"),
                                     cell(""), cell(""), cell("")]))
    body.append("<h3>{}</h3>".format(esc(t("Where the results come from"))))
    body.append(table("sources", [(t("source"), "text"), (t("file"), "text"), (t("participant"), "text"),
                                  (t("date"), "text"), (t("status"), "text")], source_rows))
    for note in study.get("notes", []):
        body.append('<p class="note">{}</p>'.format(esc(note)))

    question_rows = []
    for q in questions:
        if q.get("type") == "Python":
            answers = esc(t("check script {name}", name=q.get("script", "")))
        else:
            answers = ", ".join('<b>{}</b>'.format(esc(a)) if a == q.get("valid") else esc(a) for a in q.get("answers", []))
        limit = q.get("duration")
        question_rows.append(('', [
            cell(esc(q["id"])), cell(esc(q.get("group") or "–")),
            cell(esc(t("script") if q.get("type") == "Python" else (t("choice") if q.get("known", True) else "?")), "text"),
            cell(esc(t.seconds(limit) if limit is not None and limit > 0 else (t("none") if limit is not None else "?"))),
            cell(esc(q.get("text", "")) or '<span class="note">{}</span>'.format(esc(t("not in the evaluation file"))), "text"),
            cell(answers, "text")]))
    body.append("<h3>{}</h3>".format(esc(t("Questions"))))
    body.append(table("questions", [(t("question"), ""), (t("group"), ""), (t("kind"), "text"), (t("limit"), ""),
                                    (t("text"), "text"), (t("answers (right one in bold)"), "text")], question_rows))

    # Per question.
    body.append('<h2 id="per-question">{}</h2>'.format(esc(t("Per question"))))
    if incomplete:
        body.append('<p class="lead">{}</p>'.format(esc(t(
            "Figures below count the {n} complete runs only; incomplete runs are listed with the participants.",
            n=len(complete)))))
    shown = [s for s in stats if s["n"] or s["known"]]
    body.append(figure_block(
        "fig-accuracy", t("Accuracy"),
        esc(t("Share of right answers per question, with its 95% Wilson interval (the range that holds the true "
              "share with 95% confidence). A time-out or no answer counts as wrong. n = {n} runs per question.",
              n=len(complete))),
        figures.add(figure_accuracy, t, shown),
        table("questions-accuracy", [(t("question"), ""), ("n", ""), (t("right"), ""), (t("accuracy"), ""),
                                     (t("95% interval"), "")],
              [(' data-question="{}"'.format(s["id"]),
                [cell(esc(s["id"])), cell(s["n"], "n"), cell(s["k"], "k"), cell(esc(t.percent(s["accuracy"])), "acc"),
                 cell(esc(interval(t, s["low"], s["high"])), "ci")]) for s in shown])))

    time_words = t("Time each participant took per question: the box spans the middle half of the answers, the line "
                   "inside is the median, the whiskers reach the farthest answer within 1.5 box lengths; each dot is "
                   "one answer.")
    if timeouts_known:
        time_words += " " + t("Red crosses are time-outs, drawn at the limit and left out of box and median.")
    else:
        time_words += " " + t("Without the evaluation file, time-outs cannot be told apart from other missing answers.")
    logged = any(row.logged for row in used)
    if any(q.get("duration") == -1 for q in questions) and not logged:
        time_words += " " + t("Questions without a time limit have no time in the results file.")
    if logged:
        time_words += " " + t("Times come from the interaction log, in milliseconds.")
    body.append(figure_block(
        "fig-times", t("Answer time"), esc(time_words), figures.add(figure_times, t, shown),
        table("questions-time", [(t("question"), ""), ("n", ""), (t("median"), ""), (t("middle half"), ""),
                                 (t("time-outs"), "")],
              [(' data-question="{}"'.format(s["id"]),
                [cell(esc(s["id"])), cell(len(s["times"]), "n"), cell(esc(t.seconds(s["median"])), "median"),
                 cell(esc("{} – {}".format(t.seconds(s["q1"]), t.seconds(s["q3"])) if s["q1"] is not None else "–")),
                 cell(s["timeouts"] if timeouts_known else "?", "timeouts")]) for s in shown])))

    standard = [s for s in shown if s["type"] != "Python"]
    if standard:
        answer_rows = []
        for s in standard:
            for text, count in s["chosen"]:
                label = {"NoAnswer": t("no answer chosen"), TIMED_OUT: t("time-out")}.get(text, text)
                answer_rows.append((' data-question="{}"'.format(s["id"]), [
                    cell(esc(s["id"])), cell(esc(label), "text right" if text == s["valid"] else "text"),
                    cell(count, "count"), cell(esc(t.percent(count / s["n"] if s["n"] else None)))]))
        body.append(figure_block(
            "fig-answers", t("Answers chosen"),
            esc(t("Which answer the participants chose, as a share of the runs: the right answer first (green), "
                  "then the others (light grey), no answer chosen (dark grey), time-outs (red). The numbers in the "
                  "bars are participants. n = {n} runs per question.", n=len(complete))),
            figures.add(figure_answers, t, standard),
            table("questions-answers", [(t("question"), ""), (t("answer"), "text"), (t("participants"), ""),
                                        (t("share"), "")], answer_rows)))

    scripts = [s for s in shown if s["type"] == "Python"]
    if scripts:
        body.append(figure_block(
            "fig-scripts", t("Script questions"),
            esc(t("For questions judged by a check script: how often the script found the graph right (green), "
                  "found it wrong (light grey), gave no judgement because it failed (dark grey), or the time ran "
                  "out (red). n = {n} runs per question.", n=len(complete))),
            figures.add(figure_scripts, t, scripts),
            table("questions-scripts", [(t("question"), ""), ("n", ""), (t("judged right"), ""),
                                        (t("judged wrong"), ""), (t("no judgement"), ""), (t("time-outs"), ""),
                                        (t("share judged right"), "")],
                  [(' data-question="{}"'.format(s["id"]),
                    [cell(esc(s["id"])), cell(s["n"], "n"), cell(s["judged_right"], "right"),
                     cell(s["judged_wrong"], "wrong"), cell(s["not_run"], "none"), cell(s["timeouts"], "timeouts"),
                     cell(esc(t.percent(s["judged_right"] / s["n"] if s["n"] else None)), "share")])
                   for s in scripts])))

    # Per participant.
    body.append('<h2 id="per-participant">{}</h2>'.format(esc(t("Per participant"))))
    people = participant_stats(complete, rows_of)
    if people:
        body.append(figure_block(
            "fig-participants", t("Participants"),
            esc(t("Share of right answers and median answer time of each participant who finished the run "
                  "({n} participants, {q} questions each).", n=len(people), q=total)),
            figures.add(figure_participants, t, people),
            table("participants", [(t("participant"), "text"), (t("answers"), ""), (t("right"), ""),
                                   (t("accuracy"), ""), (t("median time"), ""), (t("time-outs"), "")],
                  [(' data-participant="{}"'.format(esc(p["name"])),
                    [cell(esc(p["name"]), "text"), cell(p["n"], "n"), cell(p["k"], "k"),
                     cell(esc(t.percent(p["accuracy"])), "acc"), cell(esc(t.seconds(p["median"])), "median"),
                     cell(p["timeouts"] if timeouts_known else "?", "timeouts")]) for p in people])))
    body.append("<h3>{}</h3>".format(esc(t("Incomplete runs"))))
    if incomplete:
        body.append('<p class="words">{}</p>'.format(esc(t(
            "Runs that did not answer every question of the study: results files that lack questions, partial "
            "results stored from an interrupted run, and interrupted runs whose answers are still in their journal "
            "beside the archive. They are left out of every figure."))))

        def where(p):
            if p.get("journal"):
                return t("in its journal {path}; open the archive in korvo to resume or store the run", path=p["journal"])
            if p.get("stored"):
                return t("stored as incomplete")
            return t("results file")

        body.append(table("incomplete", [(t("participant"), "text"), (t("questions answered"), ""),
                                         (t("missing"), "text"), (t("kept"), "text")],
                          [(' data-participant="{}"'.format(esc(p["name"])),
                            [cell(esc(p["name"]), "text"), cell("{} / {}".format(p["answered"], total), "answered"),
                             cell(esc(", ".join(str(m) for m in p["missing"]) or "–"), "text"),
                             cell(esc(where(p)), "text")])
                           for p in incomplete]))
    else:
        body.append('<p class="words">{}</p>'.format(esc(t("None: every run answered every question."))))

    # Order effects.
    body.append('<h2 id="order-effects">{}</h2>'.format(esc(t("Order effects"))))
    positions = position_stats(used)
    if positions:
        points = [(row.position, row.time) for row in used if row.position and row.time is not None and not row.timed_out]
        half = (positions[-1]["position"] + 1) / 2.0
        first = [r for r in used if r.position and r.position <= half]
        second = [r for r in used if r.position and r.position > half]

        def share(rs):
            return sum(1 for r in rs if r.correct) / len(rs) if rs else None

        def middle(rs):
            return median([r.time for r in rs if r.time is not None and not r.timed_out])

        words = t("Accuracy (with its 95% interval) and answer times against the place a question took in the run, "
                  "whichever question it was. n = {n} answers per place. First half of the run: {a1} right, median "
                  "{m1}; second half: {a2} right, median {m2}.", n=len(complete), a1=t.percent(share(first)),
                  m1=t.seconds(middle(first)), a2=t.percent(share(second)), m2=t.seconds(middle(second)))
        step = max(1, math.ceil(len(positions) / 20))
        order_rows = []
        for start in range(0, len(positions), step):
            chunk = positions[start:start + step]
            low_place, high_place = chunk[0]["position"], chunk[-1]["position"]
            answers = [r for r in used if r.position and low_place <= r.position <= high_place]
            n = len(answers)
            k = sum(1 for r in answers if r.correct)
            lo, hi = wilson(k, n)
            label = str(low_place) if low_place == high_place else "{}–{}".format(low_place, high_place)
            order_rows.append((' data-position="{}"'.format(label),
                               [cell(label), cell(n, "n"), cell(k, "k"), cell(esc(t.percent(k / n if n else None)), "acc"),
                                cell(esc(interval(t, lo, hi)), "ci"), cell(esc(t.seconds(middle(answers))), "median")]))
        body.append(figure_block(
            "fig-order", t("Accuracy and time by position"), esc(words), figures.add(figure_order, t, positions, points),
            table("order", [(t("position"), ""), ("n", ""), (t("right"), ""), (t("accuracy"), ""),
                            (t("95% interval"), ""), (t("median time"), "")], order_rows)))
    else:
        body.append('<p class="words">{}</p>'.format(esc(t("The results files hold no question order."))))

    group_of = {q["id"]: q["group"] for q in questions if q.get("group")}
    group_places(rows, group_of)
    orders = {}
    for row in used:
        if row.group_position and row.question in group_of:
            orders.setdefault(row.participant, {})[group_of[row.question]] = row.group_position
    distinct = {tuple(sorted(places, key=places.get)) for places in orders.values()}
    if len(distinct) > 1:
        cells = []
        groups = sorted({group_of[r.question] for r in used if r.question in group_of})
        places = sorted({r.group_position for r in used if r.group_position})
        for number in groups:
            for place in places:
                answers = [r for r in used if group_of.get(r.question) == number and r.group_position == place]
                if not answers:
                    continue
                n = len(answers)
                k = sum(1 for r in answers if r.correct)
                lo, hi = wilson(k, n)
                cells.append({"group": number, "place": place, "n": n, "k": k, "accuracy": k / n, "low": lo, "high": hi,
                              "participants": len({r.participant for r in answers}),
                              "median": median([r.time for r in answers if r.time is not None and not r.timed_out])})
        body.append(figure_block(
            "fig-group-order", t("By place of the group"),
            esc(t("Each group's share of right answers and median time by the place the group took in the run "
                  "({n} different group orders among the participants). A group that does better in a later "
                  "place hints at learning; worse, at fatigue.", n=len(distinct))),
            figures.add(figure_group_order, t, cells, groups, places),
            table("group-order", [(t("group"), ""), (t("place"), ""), (t("participants"), ""), ("n", ""),
                                  (t("accuracy"), ""), (t("95% interval"), ""), (t("median time"), "")],
                  [(' data-group="{}" data-place="{}"'.format(c["group"], c["place"]),
                    [cell(c["group"]), cell(c["place"]), cell(c["participants"]), cell(c["n"], "n"),
                     cell(esc(t.percent(c["accuracy"])), "acc"), cell(esc(interval(t, c["low"], c["high"])), "ci"),
                     cell(esc(t.seconds(c["median"])), "median")]) for c in cells])))
    elif evaluation and len(evaluation["groups"]) > 1:
        body.append('<p class="words">{}</p>'.format(esc(t(
            "The groups came in the same order for every participant, so the order of the groups cannot be told "
            "apart from the groups themselves."))))

    slotted = [row for row in used if row.slot is not None]
    if slotted:
        slots = group_stats(slotted, lambda r: r.slot)
        slots.sort(key=lambda s: (not s["name"].isdigit(), int(s["name"]) if s["name"].isdigit() else 0, s["name"]))
        for s in slots:
            s["slot"] = s["name"]
        body.append(figure_block(
            "fig-slots", t("By design slot"),
            esc(t("Accuracy and median time of the participants of each slot of the study design (each slot is one "
                  "order of the groups and questions).")),
            figures.add(figure_slots, t, slots),
            table("slots", [(t("slot"), ""), (t("participants"), ""), ("n", ""), (t("accuracy"), ""),
                            (t("95% interval"), ""), (t("median time"), "")],
                  [(' data-slot="{}"'.format(esc(s["slot"])),
                    [cell(esc(s["slot"])), cell(s["participants"]), cell(s["n"], "n"),
                     cell(esc(t.percent(s["accuracy"])), "acc"), cell(esc(interval(t, s["low"], s["high"])), "ci"),
                     cell(esc(t.seconds(s["median"])), "median")]) for s in slots])))

    page = ('<!DOCTYPE html>\n<html lang="{lang}"><head><meta charset="utf-8">'
            '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'; '
            'img-src data:">'
            '<meta name="viewport" content="width=device-width, initial-scale=1">'
            '<title>{title}</title><style>{style}</style></head><body><main>{body}</main></body></html>\n').format(
        lang=t.lang, title=esc(t("Results of the study")), style=STYLE, body="".join(body))
    with open(arguments.output, "w", encoding="utf-8") as handle:
        handle.write(figures.fill(page))


def catalogue_faults(path):
    """Texts of this script that the catalogue lacks, or translates with other placeholders."""
    import ast
    with open(__file__, encoding="utf-8") as handle:
        tree = ast.parse(handle.read())
    sources = set()
    for node in ast.walk(tree):
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == "t" and node.args
                and isinstance(node.args[0], ast.Constant) and isinstance(node.args[0].value, str)):
            sources.add(node.args[0].value)
    texts = Catalogue(path, "fr").texts
    names = re.compile(r"{(\w+)}")
    faults = []
    for source in sorted(sources):
        if source not in texts:
            faults.append("untranslated: " + source)
        elif set(names.findall(source)) != set(names.findall(texts[source])):
            faults.append("other placeholders: " + source)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--study", help="the study and its sources (JSON, written by kvox)")
    parser.add_argument("--rows", help="the tidy results table (CSV, as kvox results writes it)")
    parser.add_argument("--lang", choices=("en", "fr"), default="en")
    parser.add_argument("--catalogue", help="the French catalogue (Qt Linguist .ts)")
    parser.add_argument("--output")
    parser.add_argument("--check-catalogue", action="store_true",
                        help="list the texts the catalogue does not translate, and stop")
    arguments = parser.parse_args()
    if arguments.check_catalogue:
        faults = catalogue_faults(arguments.catalogue)
        for fault in faults:
            print(fault)
        return 1 if faults else 0
    if not (arguments.study and arguments.rows and arguments.output):
        parser.error("--study, --rows and --output are required")
    build(arguments)
    return 0


if __name__ == "__main__":
    sys.exit(main())
