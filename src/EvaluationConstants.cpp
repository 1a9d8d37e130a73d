#include "EvaluationConstants.h"

namespace EvaluationConstants {
const QString EVALUATION_XMLFILE = QStringLiteral("/evaluation.xml");
const QString PYTHON_PATH = QStringLiteral("/python/");
const QString RESULTS_PATH = QStringLiteral("/results/");
const QString RESULTS_PREFIX = QStringLiteral("r_");
const QString GRAPHS_PATH = QStringLiteral("/graphs/");
const QString VIEWS_PATH = QStringLiteral("/views/");
} // namespace EvaluationConstants
