/*
 * Checks what a Perspective offers before a subclass adds behaviour: the project and window it
 * takes from its context, its default category, icon, termination and progress, and its refusal to
 * open another project. A minimal subclass supplies just a name and an empty start, and each test
 * builds its own objects.
 */
#include "KorvoProject.h"
#include "Perspective.h"
#include "PluginProgress.h"

#include <QMainWindow>
#include <QtTest>

#include <memory>

using namespace kvo;

namespace {

class SamplePerspective : public Perspective {
public:
    using Perspective::Perspective;
    std::string name() const override { return "Sample"; }
    void start(PluginProgress*) override {}
};

} // namespace

class PerspectiveTest : public QObject {
    Q_OBJECT
private slots:
    void contextGivesProjectAndWindow();
    void defaults();
};

void PerspectiveTest::contextGivesProjectAndWindow()
{
    std::unique_ptr<KorvoProject> project(KorvoProject::newProject());
    QMainWindow window;
    PerspectiveContext context;
    context.project = project.get();
    context.mainWindow = &window;
    SamplePerspective perspective(&context);
    QCOMPARE(perspective.project(), project.get());
    QCOMPARE(perspective.mainWindow(), &window);

    SamplePerspective bare(nullptr);
    QVERIFY(!bare.project());
    QVERIFY(!bare.mainWindow());
    // Another kind of context carries neither.
    PluginContext plain;
    SamplePerspective other(&plain);
    QVERIFY(!other.project());
}

void PerspectiveTest::defaults()
{
    SamplePerspective perspective(nullptr);
    QCOMPARE(perspective.category(), std::string("Perspective"));
    QCOMPARE(perspective.icon(), std::string());
    QVERIFY(perspective.terminated());
    // The unique_ptr takes over the returned progress and deletes it when the test ends.
    std::unique_ptr<PluginProgress> progress(perspective.progress());
    QVERIFY(dynamic_cast<SimplePluginProgress*>(progress.get()));
    QCOMPARE(progress->state(), KVO_CONTINUE);
    // Must precede the call: the warning has to match this pattern, and the test fails if it never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Sample does not open other projects \\(/tmp/x.kvox\\)"));
    perspective.openProjectFile("/tmp/x.kvox");
    QVERIFY(!perspective.project());
}

QTEST_MAIN(PerspectiveTest)
#include "tst_perspective.moc"
