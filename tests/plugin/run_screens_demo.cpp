// Not a test: puts a participant's run in one state and leaves it on screen, for looking at it
// (docs/run-*.png are taken with it under Xvfb).
//   run_screens_demo training|question|timeout|break|end
#include "EvaluationPerspective.h"

#include "InputGuard.h"
#include "RunTestProject.h"
#include "BreakFrame.h"
#include "TrainingFrame.h"
#include "UserDialogs.h"

#include "KorvoProject.h"
#include "Perspective.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsProxyWidget>
#include <QLabel>
#include <QMainWindow>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimerEvent>
#include <QToolButton>

#include <cstdio>
#include <memory>

using RunTestProject::QuestionSpec;

// Named so that the perspective lets it reach the state it shows.
class EvaluationPerspectiveTest {
public:
    static bool reach(EvaluationPerspective* perspective, QMainWindow* window, const QString& state)
    {
        // Input counts once what it answers has settled on screen.
        auto settle = [perspective] {
            QCoreApplication::sendPostedEvents();
            QTest::qWaitFor([perspective] { return perspective->_inputGuard->settled(); });
        };
        auto clickIntro = [&] {
            settle();
            QTest::mouseClick(perspective->_trainingFrame, Qt::LeftButton);
            settle();
        };
        auto answerFirst = [&] {
            settle();
            if (QRadioButton* first = perspective->_answerButtons.value(0))
                QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(8, first->height() / 2));
            QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("applyButton")), Qt::LeftButton);
            settle();
        };

        perspective->startEvaluation();
        clickIntro();
        if (state == QLatin1String("training"))
            return true;
        answerFirst();
        clickIntro();
        if (state == QLatin1String("question"))
            return true;
        if (state == QLatin1String("timeout")) {
            // Straight to the time-out, and kept on screen.
            perspective->_timer.stop();
            perspective->_remainingQuestionTime = 0;
            window->findChild<QLabel*>(QStringLiteral("timeLabel"))->setText(QStringLiteral("0"));
            perspective->updateTimeLabel();
            if (!perspective->_timeOutItem)
                return false;
            QObject::disconnect(perspective->_timeOutItem->widget(), nullptr, perspective, nullptr);
            return true;
        }
        answerFirst();
        if (state == QLatin1String("break"))
            return perspective->_breakFrame != nullptr;
        // The break's seconds, at once.
        while (perspective->_breakFrame->isVisible()) {
            QTimerEvent tick(0);
            QCoreApplication::sendEvent(perspective->_breakFrame, &tick);
        }
        answerFirst();
        return state == QLatin1String("end") && perspective->_evaluationFinishedFrame;
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("question");

    RunTestProject::Study study;
    study.answerDuration = 45;
    study.breakEvery = 1;
    study.breakTime = 30;
    study.showRemainingTime = true;
    QuestionSpec training = RunTestProject::standard(100, {"Two", "Three", "Four"}, "Three");
    training.text = QStringLiteral("How many nodes does the graph hold?");
    QuestionSpec question = RunTestProject::standard(1, {"Node 0", "Node 2", "Node 4"}, "Node 4");
    question.text = QStringLiteral("Which node lies at the end of the path?");
    question.view = 1;
    question.viewAttributes = QStringLiteral("interactorVisible=\"true\" parameters=\"showLabels=true\"");
    question.interactors = QStringList{"InteractorNavigation", "InteractorRectangleZoom", "InteractorSelection"};
    QuestionSpec last = RunTestProject::standard(2, {"Yes", "No"}, "Yes");
    study.training = {training};
    study.groups = {{question}, {last}};

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("study.kvox"));
    if (!RunTestProject::create(archive, study)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(archive));
        return 1;
    }
    kvo::KorvoProject* project = kvo::KorvoProject::openProject(archive);
    QMainWindow window;
    kvo::PerspectiveContext context;
    context.project = project;
    context.mainWindow = &window;
    auto* perspective = new EvaluationPerspective(&context);
    perspective->start(nullptr);
    emit window.findChild<QComboBox*>(QStringLiteral("languagecombobox"))->textActivated(QStringLiteral("English"));
    window.setGeometry(window.screen()->availableGeometry());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    UserDialogs::Script names;
    names.addText(QStringLiteral("Demo"));
    if (!EvaluationPerspectiveTest::reach(perspective, &window, state)) {
        std::fprintf(stderr, "cannot reach the state %s\n", qPrintable(state));
        return 1;
    }
    const int status = app.exec();
    delete perspective;
    delete project;
    return status;
}
