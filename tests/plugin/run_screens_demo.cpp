// Not a test: puts a participant's run in one state and leaves it on screen, for looking at it
// (docs/run-*.png are taken with it under Xvfb).
//   run_screens_demo training|question|timeout|break|end|replay
// (replay: the question panned, zoomed, a node selected and an answer changed, then that log
// played back in the replay window, stopped at its last record)
#include "EvaluationPerspectiveTest.h"
#include "InteractionLog.h"
#include "InteractionLogFile.h"
#include "RunReplay.h"
#include "TestStudy.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QGraphicsView>
#include <QRadioButton>
#include <QTest>
#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "NodeLinkDiagram.h"
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using TestStudy::QuestionSpec;

namespace {

// Walks the run forward and stops at the state asked for. The states lie in one sequence, so each
// test comes after the steps that lead to it: training, question, then timeout or break, then end.
// It relies on the study made in main(), with one training question and two groups of one
// question.
bool reach(EvaluationPerspectiveTest& run, const QString& state)
{
    run.startEvaluation();
    run.clickIntro();
    if (state == QLatin1String("training"))
        return true;
    // Answers the training question; the next intro click opens the first group question.
    run.answerFirst();
    run.clickIntro();
    if (state == QLatin1String("question"))
        return true;
    if (state == QLatin1String("timeout")) {
        // Straight to the time-out, and kept on screen.
        run.timer().stop();
        // The accessor returns a reference, so this sets the run's own counter. updateTimeLabel()
        // then finds no time left and brings up the time-out item.
        run.remainingQuestionTime() = 0;
        run.window()->findChild<QLabel*>(QStringLiteral("timeLabel"))->setText(QStringLiteral("0"));
        run.updateTimeLabel();
        if (!run.timeOutItem())
            return false;
        // Cuts the connections from the item's widget to the perspective, so that its signals no
        // longer move the run on.
        QObject::disconnect(run.timeOutItem()->widget(), nullptr, run.perspective(), nullptr);
        return true;
    }
    // Answers the first group question. Since main() sets breakEvery to 1, a break is due right
    // after it.
    run.answerFirst();
    if (state == QLatin1String("break"))
        return run.breakFrame() != nullptr;
    run.finishBreak();
    run.answerFirst();
    // An unknown state name also gets here, after the whole run has been played, and gives false.
    return state == QLatin1String("end") && run.evaluationFinishedFrame();
}

// What a participant does on the question; the log so far goes into the project.
bool actAndKeepLog(EvaluationPerspectiveTest& run)
{
    auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(run.lastView());
    auto* log = run.perspective()->findChild<InteractionLog*>();
    if (!diagram || !log)
        return false;
    QWidget* viewport = diagram->graphicsView()->viewport();
    const QPoint centre = viewport->rect().center();
    // Ten small steps move the view by (-60, 30) in all over at least 1.2 seconds. qWait() keeps
    // the event loop running, so the view is redrawn and the records get different times.
    for (int step = 1; step <= 10; ++step) {
        diagram->panBy(QPointF(-6, 3));
        QTest::qWait(120);
    }
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, centre); // the first input
    diagram->zoomAt(centre, 0.8);
    QTest::qWait(150);
    // The selection interactor has to be current before the click on the node below, or that click
    // would go to another tool.
    for (kvo::Interactor* interactor : diagram->interactors()) {
        if (interactor->name() == "InteractorSelection")
            diagram->setCurrentInteractor(interactor);
    }
    kvo::Graph* graph = diagram->graph();
    auto* position = dynamic_cast<kvo::LayoutProperty*>(graph->getProperty("position"));
    if (!position)
        return false;
    const kvo::Coord at = position->getNodeValue(graph->nodes().back());
    // The node's position is mapped to the viewport only now, because the panning and zooming
    // above have moved it on screen.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, diagram->mapFromGraph(QPointF(at.x, at.y)).toPoint());
    QTest::qWait(150);
    // Two choices with a pause between them, so that the log holds a changed answer: first "Node
    // 2", then "Node 4".
    EvaluationPerspectiveTest::choose(run.answerButton(QStringLiteral("Node 2")));
    QTest::qWait(300);
    EvaluationPerspectiveTest::choose(run.answerButton(QStringLiteral("Node 4")));
    // The path is built from the name "Demo", which main() also scripts for the participant and
    // passes to RunReplay::create(); the three must agree for the replay to find the log.
    QIODevice* device = run.project()->fileStream(InteractionLogFile::logPath(QStringLiteral("Demo")), QIODevice::WriteOnly);
    if (!device)
        return false;
    device->write(log->text());
    device->close();
    delete device;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("question");

    TestStudy::Study study;
    study.answerDuration = 45;
    // With a break after every question and two groups of one question, the break falls between
    // question and last, where reach() expects it.
    study.breakEvery = 1;
    study.breakTime = 30;
    study.showRemainingTime = true;
    QuestionSpec training = TestStudy::standard(100, {"Two", "Three", "Four"}, "Three");
    training.text = QStringLiteral("How many nodes does the graph hold?");
    QuestionSpec question = TestStudy::standard(1, {"Node 0", "Node 2", "Node 4"}, "Node 4");
    question.text = QStringLiteral("Which node lies at the end of the path?");
    question.view = 1;
    question.viewAttributes = QStringLiteral("interactorVisible=\"true\" parameters=\"showLabels=true\"");
    question.interactors = QStringList{"InteractorNavigation", "InteractorRectangleZoom", "InteractorSelection"};
    QuestionSpec last = TestStudy::standard(2, {"Yes", "No"}, "Yes");
    study.training = {training};
    study.groups = {{question}, {last}};

    // Declared before run, so it is destroyed after it: the folder with the archive outlasts the
    // project opened from it.
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("study.kvox"));
    if (!TestStudy::create(archive, study)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(archive));
        return 1;
    }
    std::unique_ptr<EvaluationPerspectiveTest> run = EvaluationPerspectiveTest::open(archive);
    if (!run)
        return 1;
    run->start();
    run->switchToEnglish();
    const QRect screen = run->window()->screen()->availableGeometry();
    run->window()->setGeometry(screen);
    if (!run->show(screen.size()))
        return 1;

    // Has to exist before reach() starts the evaluation, which asks for the participant's name.
    UserDialogs::Script names;
    names.addText(QStringLiteral("Demo"));
    if (state == QLatin1String("replay")) {
        if (!reach(*run, QStringLiteral("question")) || !actAndKeepLog(*run)) {
            std::fprintf(stderr, "cannot make the run to replay\n");
            return 1;
        }
        // The finished recording stays in the project; the run behind it is halted and hidden so
        // that only the replay window is seen.
        run->timer().stop();
        run->window()->hide();
        QString error;
        RunReplay* replay = RunReplay::create(run->project(), QStringLiteral("Demo"), &error);
        if (!replay) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        replay->setWindowTitle(QStringLiteral("study.kvox - Korvo - replay of Demo"));
        replay->setGeometry(screen);
        replay->show();
        // Records count from 0, so the last of n has index n - 1.
        replay->seek(replay->recordCount() - 1);
        const int status = app.exec();
        // Deleted here, while run and the project that the replay was given are still alive.
        delete replay;
        return status;
    }
    if (!reach(*run, state)) {
        std::fprintf(stderr, "cannot reach the state %s\n", qPrintable(state));
        return 1;
    }
    return app.exec();
}
