#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses (fuzz/corpus/NAME/), from the sample study and
small hand-made inputs. Run it again after changing the sample study."""
import io
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
SAMPLE = os.path.join(TOP, "examples", "sample-study")


def write(kind, name, data):
    folder = os.path.join(HERE, "corpus", kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def read(*parts):
    with open(os.path.join(*parts), "rb") as f:
        return f.read()


MINIMAL = """<?xml version="1.0" encoding="UTF-8"?>
<evaluation>
 <configuration><answerduration>30</answerduration><breakevery>1</breakevery><breaktime>2</breaktime><showRemainingQuestionTime>true</showRemainingQuestionTime></configuration>
 <TrainingQuestions>
  <question id="1" anstype="Standard"><view kvoxid="0" interactorVisible="true" parameters="showLabels=false;cameraZoom=2" graph="0"><interactor>InteractorNavigation</interactor></view>
   <text>Which?</text><answers valid="a"><validanswerexplanation>Because.</validanswerexplanation><answer>a</answer><answer>b</answer></answers></question>
 </TrainingQuestions>
 <questionsGroup>
  <question id="2" anstype="Python" duration="-1"><view kvoxid="1"/><text>Select</text><answers script="check.py"/></question>
  <question id="3" anstype="Standard" duration="5"><view kvoxid="0"/><text>Pick</text><answers valid="x"><answer>x</answer><answer>y</answer></answers></question>
 </questionsGroup>
 <questionsGroup/>
</evaluation>
"""


def evaluation_seeds():
    write("evaluation", "example.xml", read(TOP, "resources", "xml", "example.xml"))
    write("evaluation", "sample-study.xml", read(SAMPLE, "evaluation.xml"))
    write("evaluation", "minimal.xml", MINIMAL)
    entity = MINIMAL.replace("<evaluation>", "<!DOCTYPE evaluation [<!ENTITY q \"Which &amp; why?\">]>\n<evaluation>", 1)
    write("evaluation", "entity.xml", entity.replace("<text>Which?</text>", "<text>&q;&q;</text>"))
    write("evaluation", "utf16.xml", MINIMAL.replace("UTF-8", "UTF-16").encode("utf-16"))
    write("evaluation", "hint.xml", MINIMAL.replace("<evaluation>",
          "<evaluation xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"other.xsd\">", 1))


def graph_seeds():
    for name in ("karate.json", "citations.json", "multigraph.json"):
        write("graph", name, read(TOP, "tests", "core", "data", name))
    write("graph", "sample-2.kvo", read(SAMPLE, "graphs", "2", "graph.kvo"))
    write("graph", "subgraphs.kvo",
          '{"directed": false, "graph": {"name": "g"}, "nodes": [{"id": "a", "x": 1.5, "y": -2, "size": 2,'
          ' "color": "#00ff00", "label": "A", "weight": 3, "flag": true}, {"id": "b", "w": [1, 2]}, {"id": 7}],'
          ' "edges": [{"source": "a", "target": "b", "kind": "x"}, {"source": 7, "target": "a"}],'
          ' "subgraphs": [{"id": 1, "name": "s", "nodes": ["a", "b"], "subgraphs": [{"id": 2, "nodes": ["a"]}]}]}')
    write("graph", "empty.kvo", '{"directed": true, "graph": {}, "nodes": [], "links": []}')


def view_seeds():
    for view in sorted(os.listdir(os.path.join(SAMPLE, "views"))):
        write("view", "sample-%s.xml" % view, read(SAMPLE, "views", view, "view.xml"))
    write("view", "full-state.xml",
          '<view name="NodeLinkDiagram" root="0" id="1"><data>{"cameraCenterX": 10, "cameraCenterY": "-3.5",'
          ' "cameraZoom": 2.5, "showLabels": "true", "showEdges": false, "nodeScale": 1.5,'
          ' "backgroundColor": {"color": "#101010ff"}, "selectionColor": "#ff0000", "nested": {"a": 1}}</data></view>')
    write("view", "unknown-view.xml", '<view name="NoSuchView" root="0" id="0"><data>{}</data></view>')
    write("view", "entity.xml", '<!DOCTYPE view [<!ENTITY z "2">]><view name="NodeLinkDiagram" root="0" id="0">'
          '<data>{"cameraZoom": &z;}</data></view>')


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED, zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 5, 17, 10, 30, 0))
            info.compress_type = compression
            info.external_attr = (0o40755 << 16 | 0x10) if name.endswith("/") else (0o100644 << 16)
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
    return buffer.getvalue()


def archive_seeds():
    study = [("evaluation.xml", MINIMAL.encode()), ("graphs/", b""), ("graphs/0/graph.kvo", read(SAMPLE, "graphs", "2", "graph.kvo")),
             ("views/", b""), ("views/0/view.xml", read(SAMPLE, "views", "00", "view.xml")),
             ("python/check.py", b"def main(graph):\n    print('correct')\n"),
             ("results/r_ann.csv", b"#Question order:2;3;\n")]
    write("archive", "study.kvox", zip_bytes(study))
    write("archive", "stored.kvox", zip_bytes(study[:3], zipfile.ZIP_STORED))
    write("archive", "zip64.kvox", zip_bytes(study[:2], zip64=True))
    write("archive", "empty.kvox", zip_bytes([]))


if __name__ == "__main__":
    evaluation_seeds()
    graph_seeds()
    view_seeds()
    archive_seeds()
