#include "Console.h"

#include <QtGlobal>

void Console::error(const QString& command, const QString& text)
{
    err() << "kvox " << command << ": " << text << '\n';
    err().flush();
}

void kvoxInitResources()
{
    // Static libraries only keep objects that are referenced; these two hold resources.
    Q_INIT_RESOURCE(kvox);
    Q_INIT_RESOURCE(EvaluationPerspective);
}
