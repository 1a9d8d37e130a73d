#pragma once

#include <QString>

// Where a study keeps its files inside a project archive. Every path starts with "/"; a file
// path is the folder constant followed by the name.
namespace kvo {
namespace ProjectLayout {
extern const QString EVALUATION_FILE; // "/evaluation.xml"
extern const QString DESIGN_FILE;     // "/design.json": counterbalanced orders, when the study has them
extern const QString PYTHON_FOLDER;   // "/python/": check scripts
extern const QString RESULTS_FOLDER;  // "/results/": one results file per participant
extern const QString RESULTS_PREFIX;  // "r_": a results file is RESULTS_FOLDER + "r_" + name + ".csv"
extern const QString INCOMPLETE_FOLDER; // "/incomplete/": partial results of runs that did not finish
extern const QString LOGS_FOLDER;     // "/logs/": one interaction log per participant, "l_" + name + ".jsonl"
extern const QString GRAPHS_FOLDER;   // "/graphs/": one folder per graph, holding GRAPH_FILE
extern const QString VIEWS_FOLDER;    // "/views/": one folder per saved view, holding VIEW_FILE
extern const QString GRAPH_FILE;      // "graph.kvo"
extern const QString VIEW_FILE;       // "view.xml"
} // namespace ProjectLayout
} // namespace kvo
