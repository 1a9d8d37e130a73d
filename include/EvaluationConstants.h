#pragma once

#include <QString>

// Paths inside a project archive, as the plug-in names them; the host's core library owns the
// layout (ProjectLayout.h). A file path is the folder constant followed by the name.
namespace EvaluationConstants {
extern const QString& EVALUATION_XMLFILE; // "/evaluation.xml"
extern const QString& PYTHON_PATH;        // "/python/"
extern const QString& RESULTS_PATH;       // "/results/"
extern const QString& RESULTS_PREFIX;     // "r_"
extern const QString& GRAPHS_PATH;        // "/graphs/"
extern const QString& VIEWS_PATH;         // "/views/"
} // namespace EvaluationConstants
