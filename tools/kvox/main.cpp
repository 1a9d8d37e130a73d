#include "Commands.h"
#include "Console.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The view and interactor plug-ins are only asked about their names and keys: no display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvox"));
    kvoxInitResources();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    Console console(&out, &err, isatty(fileno(stderr)) == 1);
    return runKvox(arguments, console);
}
