// Opens one administration dialog the way the start frame's buttons do, for looking at it (and
// taking the screenshots under docs/): admin_dialogs_demo config|analyze ARCHIVE.kvox
#include "EvaluationPerspective.h"

#include "KorvoProject.h"
#include "PluginProgress.h"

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
    kvo::SimplePluginProgress progress;
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(args.at(2), &progress));
    if (!project->isValid()) {
        std::fprintf(stderr, "admin_dialogs_demo: %s\n", progress.getError().c_str());
        return 1;
    }

    QMainWindow window;
    kvo::PerspectiveContext context;
    context.project = project.get();
    context.mainWindow = &window;
    EvaluationPerspective perspective(&context);
    perspective.start(nullptr);
    window.show();
    const char* slot = which == QLatin1String("config") ? "showConfig" : "showAnalysis";
    QTimer::singleShot(0, &perspective, [&perspective, slot] { QMetaObject::invokeMethod(&perspective, slot); });
    return app.exec();
}
