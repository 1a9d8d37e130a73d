// Not a test: puts a participant's run in one state and leaves it on screen, for looking at it
// (docs/run-*.png are taken with it under Xvfb), on two of the sample study's graphs.
//   run_screens_demo training|question|timeout|break|end|replay|long-question|refused-name [fr]
// (replay: the question panned, zoomed, a node selected and an answer changed, then that log
// played back in the replay window, stopped at its last record)
// fr keeps the interface in French, as the perspective starts.
#include "EvaluationPerspectiveTest.h"
#include "InteractionLog.h"
#include "InteractionLogFile.h"
#include "ResultsFile.h"
#include "RunReplay.h"
#include "TestStudy.h"
#include "UserDialogs.h"

#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "NodeLinkDiagram.h"

#include <QApplication>
#include <QFile>
#include <QGraphicsView>
#include <QRadioButton>
#include <QTest>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using TestStudy::QuestionSpec;

namespace {

bool reach(EvaluationPerspectiveTest& run, const QString& state)
{
    run.startEvaluation();
    run.clickIntro();
    if (state == QLatin1String("training"))
        return true;
    run.answerFirst();
    run.clickIntro();
    if (state == QLatin1String("question") || state == QLatin1String("long-question"))
        return true;
    if (state == QLatin1String("timeout")) {
        // Straight to the time-out, and kept on screen.
        run.timer().stop();
        run.remainingQuestionTime() = 0;
        run.window()->findChild<QLabel*>(QStringLiteral("timeLabel"))->setText(QStringLiteral("0"));
        run.updateTimeLabel();
        if (!run.timeOutItem())
            return false;
        QObject::disconnect(run.timeOutItem()->widget(), nullptr, run.perspective(), nullptr);
        return true;
    }
    run.answerFirst();
    if (state == QLatin1String("break"))
        return run.breakFrame() != nullptr;
    run.finishBreak();
    run.answerFirst();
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
    for (int step = 1; step <= 10; ++step) {
        diagram->panBy(QPointF(-6, 3));
        QTest::qWait(120);
    }
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, centre); // the first input
    diagram->zoomAt(centre, 0.8);
    QTest::qWait(150);
    for (kvo::Interactor* interactor : diagram->interactors()) {
        if (interactor->name() == "InteractorSelection")
            diagram->setCurrentInteractor(interactor);
    }
    kvo::Graph* graph = diagram->graph();
    auto* position = dynamic_cast<kvo::LayoutProperty*>(graph->getProperty("position"));
    if (!position)
        return false;
    const kvo::Coord at = position->getNodeValue(graph->nodes().back());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, diagram->mapFromGraph(QPointF(at.x, at.y)).toPoint());
    QTest::qWait(150);
    run.choose(run.answerButton(QStringLiteral("Javert")));
    QTest::qWait(300);
    run.choose(run.answerButton(QStringLiteral("Valjean")));
    QIODevice* device = run.project()->fileStream(InteractionLogFile::logPath(QStringLiteral("Demo")), QIODevice::WriteOnly);
    if (!device)
        return false;
    device->write(log->text());
    device->close();
    delete device;
    return true;
}

QByteArray sampleFile(const char* path)
{
    QFile file(QStringLiteral(KORVO_SOURCE_DIR "/examples/sample-study/") + QLatin1String(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("question");

    TestStudy::Study study;
    study.answerDuration = 45;
    study.breakEvery = 1;
    study.breakTime = 30;
    study.showRemainingTime = true;
    QuestionSpec training = TestStudy::standard(100, {"4", "5", "6", "7"}, "6");
    training.text = QStringLiteral("How many families are directly linked to the Medici?");
    QuestionSpec question = TestStudy::standard(1, {"Valjean", "Javert", "Marius", "Gavroche"}, "Valjean");
    question.text = QStringLiteral("Which character appears with the most other characters?");
    question.view = 1;
    question.viewAttributes = QStringLiteral("interactorVisible=\"true\" parameters=\"showLabels=true\"");
    question.interactors = QStringList{"InteractorNavigation", "InteractorRectangleZoom", "InteractorSelection"};
    if (state == QLatin1String("long-question")) {
        question.text = QString::fromUtf8(
            "Dans le graphe des familles florentines, chaque lien est un mariage ou une alliance d'affaires entre deux "
            "familles au d\u00e9but du XVe si\u00e8cle. Parmi les familles ci-dessous, laquelle relie le plus grand "
            "nombre de familles qui, sans elle, ne seraient reli\u00e9es entre elles par aucun autre chemin ? Prenez le "
            "temps d'examiner les liens autour de chaque famille propos\u00e9e, en vous d\u00e9pla\u00e7ant dans le graphe "
            "et en zoomant sur les r\u00e9gions les plus denses si n\u00e9cessaire, puis choisissez une r\u00e9ponse et "
            "validez-la avec la coche. Une famille qui n'a qu'un seul lien ne relie personne ; une famille au centre du "
            "graphe n'est pas forc\u00e9ment celle qui en relie le plus. R\u00e9pondez selon ce que montre le graphe, "
            "et non selon ce que vous savez de l'histoire de Florence : seuls les liens dessin\u00e9s comptent ici, "
            "m\u00eame si l'histoire en conna\u00eet d'autres, et aucune r\u00e9ponse ne d\u00e9pend des couleurs.");
        question.answers = QStringList{QString::fromUtf8("Les Medici, dont les alliances relient presque toutes les autres familles & "
                                              "leurs partenaires"),
                            QStringLiteral("Les Strozzi"), QStringLiteral("Les Guadagni"),
                            QString::fromUtf8("Les Albizzi, alli\u00e9s aux Ginori et aux Guadagni")};
        question.valid = question.answers.first();
        question.viewAttributes = QStringLiteral("interactorVisible=\"true\" parameters=\"showLabels=true\"");
        question.view = 0;
    }
    QuestionSpec last = TestStudy::standard(2, {"Yes", "No"}, "Yes");
    study.training = {training};
    study.groups = {{question}, {last}};

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("study.kvox"));
    // The Florentine families and Les Mis\u00e9rables, as the sample study shows them.
    const QMap<QString, QByteArray> sample{
        {QStringLiteral("/graphs/0/graph.kvo"), sampleFile("graphs/2/graph.kvo")},
        {QStringLiteral("/graphs/1/graph.kvo"), sampleFile("graphs/1/graph.kvo")},
        {QStringLiteral("/views/0/view.xml"), QByteArray("<view name=\"NodeLinkDiagram\" root=\"0\" id=\"0\">"
                                                         "<data>{\"showLabels\":true}</data></view>\n")},
        {QStringLiteral("/views/1/view.xml"), sampleFile("views/01/view.xml")}};
    if (!TestStudy::create(archive, study, sample)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(archive));
        return 1;
    }
    std::unique_ptr<EvaluationPerspectiveTest> run = EvaluationPerspectiveTest::open(archive);
    if (!run)
        return 1;
    const bool french = argc > 2 && qstrcmp(argv[2], "fr") == 0;
    run->start();
    if (!french)
        run->switchToEnglish();
    const QRect screen = run->window()->screen()->availableGeometry();
    run->window()->setGeometry(screen);
    if (!run->show(screen.size()))
        return 1;

    if (state == QLatin1String("refused-name")) {
        // The box the name prompt gives for a name with a zero-width space, as a real box.
        UserDialogs::information(run->window(), QCoreApplication::translate("EvaluationPerspective", "Not a valid username"),
                                 ResultsFile::userNameProblemText(ResultsFile::NameProblem::Invisible));
        return 0;
    }
    UserDialogs::Script names;
    names.addText(QStringLiteral("Demo"));
    if (state == QLatin1String("replay")) {
        if (!reach(*run, QStringLiteral("question")) || !actAndKeepLog(*run)) {
            std::fprintf(stderr, "cannot make the run to replay\n");
            return 1;
        }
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
        replay->seek(replay->recordCount() - 1);
        const int status = app.exec();
        delete replay;
        return status;
    }
    if (!reach(*run, state)) {
        std::fprintf(stderr, "cannot reach the state %s\n", qPrintable(state));
        return 1;
    }
    return app.exec();
}
