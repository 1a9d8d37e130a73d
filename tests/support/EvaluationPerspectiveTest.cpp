#include "EvaluationPerspectiveTest.h"

#include "AnswerButtons.h"
#include "BreakFrame.h"
#include "InputGuard.h"
#include "TrainingFrame.h"

#include "KorvoProject.h"
#include "Perspective.h"
#include "PluginLister.h"
#include "PluginProgress.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QRadioButton>
#include <QTest>
#include <QTimerEvent>
#include <QToolButton>

EvaluationPerspectiveTest::EvaluationPerspectiveTest(kvo::KorvoProject* project, QMainWindow* window, Creation creation)
    : _window(window ? window : new QMainWindow), _ownsWindow(!window)
{
    kvo::PerspectiveContext context;
    context.project = project;
    context.mainWindow = _window;
    if (creation == Creation::Direct) {
        _perspective = new EvaluationPerspective(&context);
        return;
    }
    kvo::Perspective* made = kvo::PluginLister::instance()->getPluginObject<kvo::Perspective>("Evaluation", &context);
    _perspective = dynamic_cast<EvaluationPerspective*>(made);
    if (!_perspective) {
        delete made;
        delete project;
    }
}

EvaluationPerspectiveTest::~EvaluationPerspectiveTest()
{
    kvo::KorvoProject* held = project();
    delete _perspective;
    delete held;
    if (_ownsWindow)
        delete _window;
}

std::unique_ptr<EvaluationPerspectiveTest> EvaluationPerspectiveTest::open(const QString& archive, QString* reason,
                                                                           Creation creation)
{
    kvo::SimplePluginProgress progress;
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(archive, &progress));
    if (!project || !project->isValid()) {
        if (reason)
            *reason = QString::fromStdString(progress.getError());
        return nullptr;
    }
    return std::unique_ptr<EvaluationPerspectiveTest>(new EvaluationPerspectiveTest(project.release(), nullptr, creation));
}

std::unique_ptr<EvaluationPerspectiveTest> EvaluationPerspectiveTest::openShown(const QString& archive, const QSize& size)
{
    std::unique_ptr<EvaluationPerspectiveTest> run = open(archive);
    if (!run)
        return nullptr;
    run->start();
    if (!run->switchToEnglish() || !run->show(size))
        return nullptr;
    return run;
}

void EvaluationPerspectiveTest::start()
{
    _perspective->start(nullptr);
}

bool EvaluationPerspectiveTest::switchToEnglish()
{
    auto* language = _window->findChild<QComboBox*>(QStringLiteral("languagecombobox"));
    if (!language)
        return false;
    language->setCurrentText(QStringLiteral("English"));
    emit language->textActivated(QStringLiteral("English"));
    return true;
}

bool EvaluationPerspectiveTest::show(const QSize& size)
{
    _window->resize(size);
    _window->show();
    return QTest::qWaitForWindowExposed(_window);
}

kvo::KorvoProject* EvaluationPerspectiveTest::project() const
{
    return _perspective ? _perspective->project() : nullptr;
}

bool EvaluationPerspectiveTest::shown(QWidget* widget)
{
    QCoreApplication::sendPostedEvents();
    return widget && widget->isVisible();
}

bool EvaluationPerspectiveTest::waitUntilSettled() const
{
    return QTest::qWaitFor([this] { return inputGuard()->settled(); });
}

bool EvaluationPerspectiveTest::clickIntro(Qt::MouseButton button)
{
    TrainingFrame* intro = trainingFrame();
    if (!shown(intro))
        return false;
    waitUntilSettled();
    QTest::mouseClick(intro, button);
    return QTest::qWaitFor([this] { return !introWaitsForRead(); }, 30000);
}

QRadioButton* EvaluationPerspectiveTest::answerButton(const QString& text) const
{
    for (QRadioButton* button : answerButtons()) {
        if (AnswerButtons::answerOf(button) == text)
            return button;
    }
    return nullptr;
}

bool EvaluationPerspectiveTest::choose(QRadioButton* button)
{
    if (!shown(button) || !button->isEnabled())
        return false;
    waitUntilSettled();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
    return button->isChecked();
}

QToolButton* EvaluationPerspectiveTest::applyButton() const
{
    return _window->findChild<QToolButton*>(QStringLiteral("applyButton"));
}

bool EvaluationPerspectiveTest::pressApply()
{
    QToolButton* apply = applyButton();
    if (!shown(apply) || !apply->isEnabled())
        return false;
    waitUntilSettled();
    QTest::mouseClick(apply, Qt::LeftButton);
    return true;
}

bool EvaluationPerspectiveTest::answerFirst()
{
    if (!answerButtons().isEmpty() && !choose(answerButtons().first()))
        return false;
    return pressApply();
}

bool EvaluationPerspectiveTest::finishBreak()
{
    BreakFrame* frame = breakFrame();
    if (!shown(frame))
        return false;
    // Each tick counts one second down; the frame kills its own timer at 0.
    auto* label = frame->findChild<QLabel*>(QStringLiteral("breakTime"));
    while (frame->isVisible() && label->text() != QLatin1String("0")) {
        QTimerEvent tick(0);
        QCoreApplication::sendEvent(frame, &tick);
    }
    return !frame->isVisible();
}
