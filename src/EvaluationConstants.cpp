#include "EvaluationConstants.h"

#include <ProjectLayout.h>

// References: bound before any dynamic initialisation, whatever the order of the libraries.
namespace EvaluationConstants {
const QString& EVALUATION_XMLFILE = kvo::ProjectLayout::EVALUATION_FILE;
const QString& PYTHON_PATH = kvo::ProjectLayout::PYTHON_FOLDER;
const QString& RESULTS_PATH = kvo::ProjectLayout::RESULTS_FOLDER;
const QString& RESULTS_PREFIX = kvo::ProjectLayout::RESULTS_PREFIX;
const QString& GRAPHS_PATH = kvo::ProjectLayout::GRAPHS_FOLDER;
const QString& VIEWS_PATH = kvo::ProjectLayout::VIEWS_FOLDER;
} // namespace EvaluationConstants
