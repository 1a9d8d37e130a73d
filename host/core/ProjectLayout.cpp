/*
 * Defines the archive paths as QString objects built during static initialisation, so static
 * initialisers in other files cannot count on them.
 */
#include "ProjectLayout.h"

namespace kvo {
namespace ProjectLayout {
const QString EVALUATION_FILE = QStringLiteral("/evaluation.xml");
const QString DESIGN_FILE = QStringLiteral("/design.json");
const QString PYTHON_FOLDER = QStringLiteral("/python/");
const QString RESULTS_FOLDER = QStringLiteral("/results/");
const QString RESULTS_PREFIX = QStringLiteral("r_");
const QString INCOMPLETE_FOLDER = QStringLiteral("/incomplete/");
const QString LOGS_FOLDER = QStringLiteral("/logs/");
const QString GRAPHS_FOLDER = QStringLiteral("/graphs/");
const QString VIEWS_FOLDER = QStringLiteral("/views/");
// No leading slash, as it follows a graph's own folder: GRAPHS_FOLDER + "g1/" + GRAPH_FILE gives
// "/graphs/g1/graph.kvo".
const QString GRAPH_FILE = QStringLiteral("graph.kvo");
const QString VIEW_FILE = QStringLiteral("view.xml");
} // namespace ProjectLayout
} // namespace kvo
