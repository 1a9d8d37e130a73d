#pragma once

// The saved views that the run, the Viewer and kvox check must judge alike. Each test puts the
// view at /views/0/view.xml beside SAVED_VIEW_GRAPH at /graphs/g/graph.kvo and asks its own way
// in whether the view is shown.
#include <QByteArray>
#include <QList>
#include <QString>

// Three nodes; sub-graph 3 holds the first two.
const QByteArray SAVED_VIEW_GRAPH(R"({"directed": true, "graph": {}, "nodes": [{"id": 0, "x": 0, "y": 0},
  {"id": 1, "x": 10, "y": 0}, {"id": 2, "x": 5, "y": 8}], "links": [{"source": 0, "target": 1},
  {"source": 1, "target": 2}], "subgraphs": [{"id": 3, "name": "part", "nodes": [0, 1]}]})");

struct SavedViewCase {
    const char* tag;
    QByteArray xml; // null: the view folder holds no view.xml
    bool shown;     // false: the run refuses the study, check calls it fatal, the Viewer says why
    unsigned int shownId; // the graph shown when it is (0: the root)
};

inline QList<SavedViewCase> savedViewCases()
{
    return {
        {"a sub-graph", "<view name='NodeLinkDiagram' root='g' id='3'><data>{}</data></view>", true, 3},
        {"no name", "<view root='g' id='0'><data>{}</data></view>", false, 0},
        {"empty name", "<view name='' root='g' id='0'><data>{}</data></view>", false, 0},
        {"unknown view plug-in", "<view name='PieChart' root='g' id='0'><data>{}</data></view>", false, 0},
        {"plug-in that is not a view", "<view name='InteractorNavigation' root='g' id='0'><data>{}</data></view>", false, 0},
        {"not well-formed", "<view name='NodeLinkDiagram' root='g' id='0'>\n<data>{}</data>\n</vue>\n", false, 0},
        {"empty file", "", false, 0},
        {"no view.xml", QByteArray(), false, 0},
        // One entity past the reader's limit of 4096 characters.
        {"entity bomb", "<!DOCTYPE v [<!ENTITY a \"" + QByteArray(64, 'a') + "\"><!ENTITY b \"" + QByteArray("&a;").repeated(80)
                            + "\">]><view name='NodeLinkDiagram' root='g' id='0'><data>&b;</data></view>", false, 0},
        {"no root", "<view name='NodeLinkDiagram' id='0'><data>{}</data></view>", false, 0},
        {"root names no graph", "<view name='NodeLinkDiagram' root='missing' id='0'><data>{}</data></view>", false, 0},
        {"root outside /graphs/", "<view name='NodeLinkDiagram' root='..' id='0'><data>{}</data></view>", false, 0},
        {"id not a number", "<view name='NodeLinkDiagram' root='g' id='three'><data>{}</data></view>", true, 0},
        {"no such sub-graph", "<view name='NodeLinkDiagram' root='g' id='4'><data>{}</data></view>", true, 0},
        {"no id", "<view name='NodeLinkDiagram' root='g'><data>{}</data></view>", true, 0},
        {"state not a data set", "<view name='NodeLinkDiagram' root='g' id='0'><data>{\"showLabels\": tru</data></view>", true, 0},
        {"no data element", "<view name='NodeLinkDiagram' root='g' id='3'/>", true, 3},
        {"other document element", "<saved name='NodeLinkDiagram' root='g' id='0'><data>{}</data></saved>", true, 0},
    };
}
