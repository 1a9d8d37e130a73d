// Opens one administration dialog the way the start frame's buttons do, for looking at it (and
// taking the screenshots under docs/): admin_dialogs_demo config|analyze ARCHIVE.kvox
#include "EvaluationPerspectiveTest.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString which = args.value(1);
    if (args.size() != 3 || (which != QLatin1String("config") && which != QLatin1String("analyze"))) {
        std::fprintf(stderr, "usage: admin_dialogs_demo config|analyze ARCHIVE.kvox\n");
        return 2;
    }
    QString reason;
    std::unique_ptr<EvaluationPerspectiveTest> run = EvaluationPerspectiveTest::open(args.at(2), &reason);
    if (!run) {
        std::fprintf(stderr, "admin_dialogs_demo: %s\n", qPrintable(reason));
        return 1;
    }
    run->start();
    run->window()->show();
    EvaluationPerspective* perspective = run->perspective();
    const char* slot = which == QLatin1String("config") ? "showConfig" : "showAnalysis";
    QTimer::singleShot(0, perspective, [perspective, slot] { QMetaObject::invokeMethod(perspective, slot); });
    return app.exec();
}
