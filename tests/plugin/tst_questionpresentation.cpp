// Putting a question on screen: its view and graph, the restore point, the view state with the
// question's parameters, the interactors and their bar, answering, and the fatal problems.
#include "EvaluationPerspectiveTest.h"

#include "Question.h"
#include "TrainingFrame.h"
#include "RunChildProcess.h"
#include "Step.h"
#include "TestStudy.h"
#include "UserDialogs.h"

#include "DataSet.h"
#include "Graph.h"
#include "Interactor.h"
#include "KorvoProject.h"
#include "Perspective.h"
#include "PluginLister.h"
#include "Property.h"
#include "View.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <memory>

using TestStudy::QuestionSpec;
using TestStudy::Study;


namespace {

// An interactor that no view accepts.
class PickyInteractor : public kvo::Interactor {
public:
    explicit PickyInteractor(const kvo::PluginContext* context) : kvo::Interactor(context) {}
    std::string name() const override { return "InteractorPicky"; }
    // Refuses every view type, which leads to the "not compatible" problem in fatal_data().
    bool isCompatible(const std::string&) const override { return false; }

protected:
    void setupAction(QAction* action) const override { action->setToolTip(QStringLiteral("Picky")); }
};

class PickyFactory : public kvo::FactoryInterface {
public:
    kvo::Plugin* createPluginObject(kvo::PluginContext* context) override { return new PickyInteractor(context); }
};

// Has static storage because main() registers its address and the plug-in list may use it for as
// long as the process runs. A child process runs the same main() and so knows this interactor too.
PickyFactory pickyFactory;

// These must equal what name() returns for the interactors, since tests compare the two as text.
const QString Navigation = QStringLiteral("InteractorNavigation");
const QString Zoom = QStringLiteral("InteractorRectangleZoom");
const QString Selection = QStringLiteral("InteractorSelection");

// Training questions come in file order: the questions under test are training questions.
QuestionSpec question(unsigned int id, unsigned int view = 0, const QString& viewAttributes = QString(),
                      const QStringList& interactors = {})
{
    // "A" is both the first answer and the valid one, so next(), which picks the first, answers
    // correctly.
    QuestionSpec q = TestStudy::standard(id, {"A", "B"}, "A");
    q.view = view;
    q.viewAttributes = viewAttributes;
    q.interactors = interactors;
    return q;
}

// A study whose questions are all training questions, to be shown in the order of the list.
Study training(const QList<QuestionSpec>& questions)
{
    Study study;
    study.training = questions;
    study.groups = {{}};
    return study;
}

// Keeps the order of installation, which the tests compare with the order in the question.
QStringList names(const QList<kvo::Interactor*>& interactors)
{
    QStringList result;
    for (kvo::Interactor* interactor : interactors)
        result << QString::fromStdString(interactor->name());
    return result;
}

} // namespace

// A test writes a small study with showFirst(), which leaves its first question on screen, then
// moves on with next() and looks at the view, bar and buttons. Problems that end the process
// cannot be tested this way, so fatal() starts this same program as a child and inspects its
// outcome.
class QuestionPresentationTest : public QObject {
    Q_OBJECT

public:
    // Public because main() calls it when the program has been started as a child.
    static int runChild(const QString& archive);

private slots:
    void init();
    void cleanup();

    void graph_data();
    void graph();
    void viewState();
    void restorePoint();

    void interactorBar_threeInteractors();
    void interactorBar_completeOnTheFirstFrame();
    void interactorBar_movesToTheNextQuestionsView();
    void interactorsWithoutBar();
    void barWithoutInteractors();
    void interactors_neverLeftDestroyedOnAView();

    void answering_data();
    void answering();
    void answers_shownWithinTheClick();

    void fatal_data();
    void fatal();

private:
    // Opens the study and shows its first question (the first training question).
    void showFirst(const Study& study, const QMap<QString, QByteArray>& extra = {});
    // Answers the question on screen with its first answer (or as it stands, for a script).
    void next();

    static bool shown(QWidget* w) { return EvaluationPerspectiveTest::shown(w); }
    kvo::View* view(unsigned int number) const { return _run->evalToView().value(number).first; }
    QToolButton* applyButton() const { return _run->applyButton(); }
    // The tool buttons of the bar's active-interactor frame.
    QList<QToolButton*> frameButtons() const
    {
        // Searches at any depth below the frame. One button is expected while a question has
        // interactors, none otherwise.
        return _run->currentInteractorFrame()->findChildren<QToolButton*>();
    }

    // Owned by the test: created in init() and deleted in cleanup(), so each row starts with an
    // empty folder.
    QTemporaryDir* _dir = nullptr;
    std::unique_ptr<EvaluationPerspectiveTest> _run;
    std::unique_ptr<UserDialogs::Script> _script;
};

void QuestionPresentationTest::init()
{
    _dir = new QTemporaryDir;
    QVERIFY(_dir->isValid());
    _script.reset(new UserDialogs::Script);
}

void QuestionPresentationTest::cleanup()
{
    // The perspective goes first, while the dialog script and the folder with its archive still
    // exist.
    _run.reset();
    _script.reset();
    delete _dir;
    _dir = nullptr;
    // A window left behind by the test makes it fail here, rather than disturbing the next one.
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// Writes the study, opens it and goes past the introduction. Files in extra are added to the
// archive under their path. A failing QVERIFY leaves only this function, not the test that called
// it, which is why the tests call it through STEP.
void QuestionPresentationTest::showFirst(const Study& study, const QMap<QString, QByteArray>& extra)
{
    const QString archive = _dir->filePath(QStringLiteral("study.kvox"));
    QVERIFY(TestStudy::create(archive, study, extra));
    _run = EvaluationPerspectiveTest::openShown(archive);
    QVERIFY(_run);

    // The text has to be waiting before the evaluation starts, since nobody is there to type it.
    _script->addText(QStringLiteral("Zoe"));
    _run->startEvaluation();
    QVERIFY(_run->clickIntro());
    QVERIFY(_run->question());
    QVERIFY(shown(_run->lastView()->graphicsView()));
}

void QuestionPresentationTest::next()
{
    // The first answer shown and enabled, then the apply button shown and enabled.
    QVERIFY(_run->answerFirst());
}

// graphFolder is the key of the expected graph in rootIds(). The last row shows that a graph
// attribute overrides the graph the view was saved with.
void QuestionPresentationTest::graph_data()
{
    QTest::addColumn<unsigned int>("viewNumber");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("graphFolder");

    QTest::newRow("view 0, its own graph") << 0u << QString() << "0";
    QTest::newRow("view 1, its own graph") << 1u << QString() << "1";
    QTest::newRow("view 0 showing graph 1") << 0u << "graph=\"1\"" << "1";
}

void QuestionPresentationTest::graph()
{
    QFETCH(unsigned int, viewNumber);
    QFETCH(QString, attributes);
    QFETCH(QString, graphFolder);

    STEP(showFirst(training({question(1, viewNumber, attributes)})));
    QCOMPARE(_run->lastView(), view(viewNumber));
    QCOMPARE(_run->lastView()->graph(), _run->rootIds().value(graphFolder));
    QVERIFY(shown(view(viewNumber)->graphicsView()));
    // The study has views 0 and 1, so 1 - viewNumber is the other one, which must not be on
    // screen.
    QVERIFY(!shown(view(1 - viewNumber)->graphicsView()));
}

void QuestionPresentationTest::viewState()
{
    // The saved state has one key the question leaves alone, one it overrides, and a boolean that
    // it overrides with text.
    const QMap<QString, QByteArray> savedState{
        {QStringLiteral("/views/0/view.xml"),
         TestStudy::view(QStringLiteral("0"), "{\"saved\": \"kept\", \"a\": \"old\", \"showLabels\": false}")}};
    // Items are split at semicolons, then at equals signs, and only the first two parts count:
    // "a=b=c" sets a to "b" and "f=1=2" sets f to "1". "d=" sets an empty string, while "e" and
    // the empty item set nothing.
    STEP(showFirst(training({question(1, 0, "parameters=\"a=b=c;d=;e;;showLabels=true;f=1=2\"")}), savedState));

    const kvo::DataSet state = _run->lastView()->state();
    // The result merges both sources: "saved" survives from the file, and the question's values
    // replace those of "a" and "showLabels".
    const QMap<std::string, std::string> expected{
        {"a", "b"}, {"d", ""}, {"f", "1"}, {"saved", "kept"}, {"showLabels", "true"}};
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        std::string value;
        QVERIFY2(state.get(it.key(), value), it.key().c_str());
        QCOMPARE(QString::fromStdString(value), QString::fromStdString(it.value()));
    }
    // Parameters always arrive as strings, whatever type the view reads.
    kvo::DataSet::Type type;
    QVERIFY(state.type("showLabels", type));
    // showLabels was saved as a boolean; the parameter replaces its type along with its value.
    QCOMPARE(int(type), int(kvo::DataSet::Type::String));
    QVERIFY(!state.exists("e"));
    QVERIFY(!state.exists(""));
}

void QuestionPresentationTest::restorePoint()
{
    // Both questions use view 0, so the second would show any change left over from the first.
    STEP(showFirst(training({question(1), question(2)})));
    kvo::Graph* graph = _run->lastView()->graph();
    QCOMPARE(graph->numberOfNodes(), 3u);
    // What the participant (or a training check script) does to the graph...
    graph->getProperty<kvo::BooleanProperty>("selection")->setNodeValue(graph->nodes().at(1), true);
    // The graph now has four nodes and one of them is selected; both changes must be gone after
    // next().
    graph->addNode();
    STEP(next());
    // ...is undone once the answer is stored; the next question starts from the same graph.
    QCOMPARE(_run->question()->getId(), 2u);
    // The same graph object is rolled back in place, not swapped for a fresh copy, so pointers to
    // it stay valid.
    QCOMPARE(_run->lastView()->graph(), graph);
    QCOMPARE(graph->numberOfNodes(), 3u);
    QVERIFY(!graph->getProperty<kvo::BooleanProperty>("selection")->getNodeValue(graph->nodes().at(1)));
}

void QuestionPresentationTest::interactorBar_threeInteractors()
{
    STEP(showFirst(training({question(1, 0, "interactorVisible=\"true\"", {Navigation, Zoom, Selection})})));
    kvo::View* shownView = _run->lastView();
    const QList<kvo::Interactor*> installed = shownView->interactors();
    QCOMPARE(names(installed), (QStringList{Navigation, Zoom, Selection}));
    // The first interactor the question names becomes the active one.
    QCOMPARE(shownView->currentInteractor(), installed.at(0));

    QWidget* bar = _run->interactorBar();
    QVERIFY(bar);
    QGraphicsProxyWidget* proxy = bar->graphicsProxyWidget();
    QVERIFY(proxy);
    // The bar lies inside the view's own scene, through a proxy, and not in a window layout beside
    // it.
    QCOMPARE(proxy->scene(), shownView->graphicsView()->scene());
    QCOMPARE(proxy->pos(), QPointF(5, 5));
    QVERIFY(proxy->isVisible());

    // The active-interactor frame, then one button per interactor in the question's order.
    QLayout* layout = bar->layout();
    // One item for the frame plus three buttons. Button i therefore belongs to interactor i - 1.
    QCOMPARE(layout->count(), 4);
    QCOMPARE(layout->itemAt(0)->widget(), static_cast<QWidget*>(_run->currentInteractorFrame()));
    QList<QToolButton*> buttons;
    for (int i = 1; i < 4; ++i) {
        auto* button = qobject_cast<QToolButton*>(layout->itemAt(i)->widget());
        QVERIFY(button);
        QCOMPARE(button->defaultAction(), installed.at(i - 1)->action());
        QCOMPARE(_run->interactorButtonToInteractor().value(button), installed.at(i - 1));
        buttons << button;
    }
    // The frame shows a button for the active interactor, with the same action as that
    // interactor's button in the bar.
    QCOMPARE(frameButtons().size(), 1);
    QCOMPARE(frameButtons().at(0)->defaultAction(), installed.at(0)->action());

    // Index 2 is the selection interactor. The frame's button has to be replaced, not joined by a
    // second one, hence the size check after each click.
    buttons.at(2)->click();
    QCOMPARE(shownView->currentInteractor(), installed.at(2));
    QCOMPARE(frameButtons().size(), 1);
    QCOMPARE(frameButtons().at(0)->defaultAction(), installed.at(2)->action());
    QCOMPARE(_run->currentInteractorFrame()->layout()->contentsMargins(), QMargins(0, 0, 10, 0));

    buttons.at(1)->click();
    QCOMPARE(shownView->currentInteractor(), installed.at(1));
    QCOMPARE(frameButtons().size(), 1);
    QCOMPARE(frameButtons().at(0)->defaultAction(), installed.at(1)->action());
}

// The bar's buttons are shown with the bar, not by a queued call after the question's first
// frame: that frame holds the whole bar. Nothing here lets queued events run.
void QuestionPresentationTest::interactorBar_completeOnTheFirstFrame()
{
    const QString bar = QStringLiteral("interactorVisible=\"true\"");
    // The second question sits on the other view and has more interactors, so its bar has to be
    // moved and filled again within the click made by next().
    STEP(showFirst(training({question(1, 0, bar, {Navigation}), question(2, 1, bar, {Navigation, Zoom})})));
    STEP(next());
    QCOMPARE(_run->question()->getId(), 2u);
    // keys() gives the buttons in no useful order; only their number and visibility are checked.
    const QList<QToolButton*> buttons = _run->interactorButtonToInteractor().keys();
    QCOMPARE(buttons.size(), 2);
    for (QToolButton* button : buttons)
        QVERIFY(button->isVisible());
    QVERIFY(frameButtons().at(0)->isVisible());
}

// One bar serves every question: emptied, it moves to the next question's view with that
// question's buttons, keeping its window (a native one on a real display).
void QuestionPresentationTest::interactorBar_movesToTheNextQuestionsView()
{
    const QString bar = QStringLiteral("interactorVisible=\"true\"");
    // Covers the moves in turn: to the other view, to a question without a bar, and back to a bar
    // on the first view.
    STEP(showFirst(training({question(1, 0, bar, {Navigation, Zoom}), question(2, 1, bar, {Selection}),
                             question(3, 0, QString(), {Zoom}), question(4, 0, bar, {Navigation})})));
    // A guarded pointer, so that a destroyed bar shows up as null instead of as a stale address.
    const QPointer<QWidget> first = _run->interactorBar();
    QVERIFY(first);
    // Compared again after the move: the same handle means the window was not created anew.
    QWindow* window = first->windowHandle();
    QVERIFY(window);
    // Counts the widgets embedded in a view's scene. The bar is the only one expected, so a moved
    // bar gives 0 in the old view and 1 in the new one.
    const auto barsIn = [](kvo::View* v) {
        int bars = 0;
        for (QGraphicsItem* item : v->graphicsView()->scene()->items())
            bars += item->isWidget() ? 1 : 0;
        return bars;
    };
    // The buttons of the question on screen, in order, each with its interactor's action.
    const auto checkButtons = [this](const QStringList& expected) {
        QWidget* shownBar = _run->interactorBar();
        QVERIFY(shownBar);
        // The extra item is the active-interactor frame, which stays in first place while the
        // buttons behind it change.
        QCOMPARE(shownBar->layout()->count(), expected.size() + 1);
        QCOMPARE(shownBar->layout()->itemAt(0)->widget(), static_cast<QWidget*>(_run->currentInteractorFrame()));
        const QList<kvo::Interactor*> installed = _run->lastView()->interactors();
        QCOMPARE(names(installed), expected);
        for (int i = 0; i < expected.size(); ++i) {
            auto* button = qobject_cast<QToolButton*>(shownBar->layout()->itemAt(i + 1)->widget());
            QVERIFY(button);
            QVERIFY(button->isVisible());
            QCOMPARE(button->defaultAction(), installed.at(i)->action());
            QCOMPARE(_run->interactorButtonToInteractor().value(button), installed.at(i));
        }
        QCOMPARE(_run->interactorButtonToInteractor().size(), expected.size());
        // Direct children only, which leaves out the button inside the frame. A button of the
        // previous question that was taken out of the layout but is still a child of the bar would
        // be counted here.
        QCOMPARE(shownBar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly).size(), expected.size());
        QCOMPARE(frameButtons().size(), 1);
        QCOMPARE(frameButtons().at(0)->defaultAction(), installed.at(0)->action());
        QGraphicsProxyWidget* proxy = shownBar->graphicsProxyWidget();
        QVERIFY(proxy);
        QCOMPARE(proxy->scene(), _run->lastView()->graphicsView()->scene());
        QCOMPARE(proxy->pos(), QPointF(5, 5));
        QVERIFY(proxy->isVisible());
    };
    STEP(checkButtons({Navigation, Zoom}));

    STEP(next());
    QCOMPARE(_run->lastView(), view(1));
    QCOMPARE(_run->interactorBar(), first.data());
    QCOMPARE(first->windowHandle(), window);
    STEP(checkButtons({Selection}));
    QCOMPARE(barsIn(view(0)), 0);
    QCOMPARE(barsIn(view(1)), 1);

    // A question without a bar hides it.
    STEP(next());
    QCOMPARE(_run->lastView(), view(0));
    QVERIFY(first);
    // The bar still exists at this point and is merely invisible, ready for the fourth question.
    QVERIFY(!first->graphicsProxyWidget()->isVisible());

    STEP(next());
    QCOMPARE(_run->interactorBar(), first.data());
    STEP(checkButtons({Navigation}));
    // Exactly one, so coming back to a view that had the bar before does not leave two there.
    QCOMPARE(barsIn(view(0)), 1);
    QCOMPARE(barsIn(view(1)), 0);
    // Its buttons click as before.
    kvo::Interactor* navigation = _run->lastView()->interactors().at(0);
    _run->interactorButtonToInteractor().key(navigation)->click();
    QCOMPARE(_run->lastView()->currentInteractor(), navigation);
}

void QuestionPresentationTest::interactorsWithoutBar()
{
    // Zoom is named first on purpose: the active interactor follows the order in the question.
    STEP(showFirst(training({question(1, 0, "interactorVisible=\"false\"", {Zoom, Navigation})})));
    QCOMPARE(names(_run->lastView()->interactors()), (QStringList{Zoom, Navigation}));
    QCOMPARE(QString::fromStdString(_run->lastView()->currentInteractor()->name()), Zoom);
    // No question has asked for a bar yet, so none has been created. After a question with a bar
    // it would exist but be hidden.
    QVERIFY(!_run->interactorBar());
    for (QGraphicsItem* item : _run->lastView()->graphicsView()->scene()->items())
        QVERIFY(!item->isWidget());
}

void QuestionPresentationTest::barWithoutInteractors()
{
    // The attribute alone decides whether there is a bar; without interactors it holds just the
    // empty frame.
    STEP(showFirst(training({question(1, 0, "interactorVisible=\"true\"")})));
    QWidget* bar = _run->interactorBar();
    QVERIFY(bar);
    QCOMPARE(bar->layout()->count(), 1);
    QCOMPARE(bar->layout()->itemAt(0)->widget(), static_cast<QWidget*>(_run->currentInteractorFrame()));
    QVERIFY(frameButtons().isEmpty());
    QVERIFY(_run->lastView()->interactors().isEmpty());
}

// The perspective creates the interactors of every question. Whether or not they have a bar, they
// are destroyed once replaced, and never stay installed or active on a view after that.
void QuestionPresentationTest::interactors_neverLeftDestroyedOnAView()
{
    const QString bar = QStringLiteral("interactorVisible=\"true\"");
    // Odd questions use view 0 and even ones view 1. What a question installs therefore stays for
    // one more question and is replaced by the one after that: those of question 1 go when
    // question 3 appears.
    STEP(showFirst(training({question(1, 0, bar, {Navigation, Zoom}), question(2, 1, QString(), {Selection}),
                             question(3, 0, bar, {Selection}), question(4, 1, QString(), {Navigation}),
                             question(5, 0, bar), question(6, 1)})));
    // Guarded pointers become null when the interactor is destroyed, so they can be examined later
    // without touching freed memory.
    auto trackInstalled = [](kvo::View* v) {
        QList<QPointer<kvo::Interactor>> tracked;
        for (kvo::Interactor* interactor : v->interactors())
            tracked << interactor;
        return tracked;
    };
    // An empty list gives false, so a check cannot pass when nothing was tracked in the first
    // place.
    auto allGone = [](const QList<QPointer<kvo::Interactor>>& tracked) {
        for (const auto& interactor : tracked) {
            if (interactor)
                return false;
        }
        return !tracked.isEmpty();
    };

    const auto first = trackInstalled(view(0));
    QCOMPARE(first.size(), 2);
    STEP(next());
    const auto second = trackInstalled(view(1));
    QCOMPARE(second.size(), 1);
    QVERIFY(!allGone(first)); // view 0 is not on screen but keeps them

    STEP(next());
    QVERIFY(allGone(first)); // replaced on view 0
    const auto third = trackInstalled(view(0));
    QCOMPARE(names(view(0)->interactors()), QStringList{Selection});
    QVERIFY(!allGone(second));

    STEP(next());
    QVERIFY(allGone(second)); // a question without bar: released once replaced on view 1
    // Kept for the last step, where these same objects must still be installed.
    const auto fourth = trackInstalled(view(1));

    // A bar without interactors: the view keeps none of the previous bar's destroyed ones.
    STEP(next());
    QVERIFY(allGone(third));
    // Question 5 names no interactors but asks for a bar, and this clears the view. Question 6,
    // with neither, leaves its view as it was.
    QVERIFY(view(0)->interactors().isEmpty());
    QVERIFY(!view(0)->currentInteractor());
    QVERIFY(_run->interactorButtonToInteractor().isEmpty());

    // No interactor named: the view keeps the ones it had.
    STEP(next());
    QCOMPARE(names(view(1)->interactors()), QStringList{Navigation});
    // The very object installed by question 4, not a new one of the same name.
    QCOMPARE(view(1)->currentInteractor(), fourth.at(0).data());
}

void QuestionPresentationTest::answering_data()
{
    QTest::addColumn<bool>("script");
    QTest::newRow("Standard: once an answer is chosen") << false;
    QTest::newRow("Python: at once") << true;
}

void QuestionPresentationTest::answering()
{
    QFETCH(bool, script);
    STEP(showFirst(training({script ? TestStudy::script(1) : question(1)})));
    // A script question has nothing to choose, so it can be applied at once. A standard one waits
    // for a choice, and no answer is checked in advance.
    QCOMPARE(applyButton()->isEnabled(), script);
    QCOMPARE(_run->answerButtons().size(), script ? 0 : 2);
    for (QRadioButton* button : _run->answerButtons()) {
        QVERIFY(button->isEnabled());
        QVERIFY(!button->isChecked());
    }
    QVERIFY(_run->timer().isActive());
    // In milliseconds: the timer ticks once a second.
    QCOMPARE(_run->timer().interval(), 1000);
}

// The next question's answers are on screen when the click returns (its first paint has them),
// after a question with answers and after one without. Nothing here lets queued events run.
void QuestionPresentationTest::answers_shownWithinTheClick()
{
    // The script question in second place covers both changes, from two answers to none and from
    // none back to two.
    STEP(showFirst(training({question(1), TestStudy::script(2), question(3), question(4)})));
    for (const unsigned int id : {1u, 2u, 3u, 4u}) {
        QCOMPARE(_run->question()->getId(), id);
        QCOMPARE(_run->answerButtons().size(), id == 2 ? 0 : 2);
        for (QRadioButton* button : _run->answerButtons())
            QVERIFY(button->isVisible());
        // Question 4 is the last one, with nothing after it to check.
        if (id != 4)
            STEP(next());
    }
}

// Two rows also fix the order of the checks: the first has an unknown interactor as well, but only
// the graph is reported, and the third reports InteractorNone before reaching InteractorPicky.
void QuestionPresentationTest::fatal_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QStringList>("interactors");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    QTest::newRow("graph attribute naming no graph")
        << "graph=\"9\" interactorVisible=\"true\"" << QStringList{"InteractorNone"} << "Problem when loading a graph"
        << "Graph not found for question 7. Cannnot continue\n\nExiting...";
    // Here "kvoxid=" is a signal to fatal(), which sets the view number itself; the text does not
    // go into the XML.
    QTest::newRow("view number without view")
        << "kvoxid=\"4\"" << QStringList() << "Problem when loading a view"
        << "No view 4 for question 7. Cannnot continue\n\nExiting...";
    QTest::newRow("unknown interactor, after good ones")
        << QString() << QStringList{Navigation, "InteractorNone", "InteractorPicky"} << "Cannnot find interactor plugin"
        << "Cannot find an interactor plugin called InteractorNone\n\nExiting...";
    // The same two interactors in the other order: the first that fails is the one reported.
    QTest::newRow("incompatible interactor")
        << QString() << QStringList{"InteractorPicky", "InteractorNone"} << "Interactor not compatible with view"
        << "Interactor InteractorPicky is not compatible with NodeLinkDiagram\n\nExiting...";
}

// Problems with the study material end the process, status 1, after one message box.
void QuestionPresentationTest::fatal()
{
    QFETCH(QString, attributes);
    QFETCH(QStringList, interactors);
    QFETCH(QString, title);
    QFETCH(QString, text);

    QuestionSpec q = question(7, 0, QString(), interactors);
    if (attributes.startsWith(QLatin1String("kvoxid=")))
        q.view = 4;
    else
        q.viewAttributes = attributes;
    const QString archive = _dir->filePath(QStringLiteral("fatal.kvox"));
    QVERIFY(TestStudy::create(archive, training({q})));

    // Run in a child because the process under test ends itself, which would take the whole test
    // program with it.
    const RunChildProcess::Outcome outcome = RunChildProcess::run(QStringLiteral("first-question"), archive);
    QVERIFY2(outcome.finished, qPrintable(outcome.output));
    // A crash would not be a normal exit, so this separates a deliberate end with status 1 from a
    // broken one.
    QCOMPARE(outcome.status, QProcess::NormalExit);
    QVERIFY2(outcome.code == 1, qPrintable(outcome.output));
    // Comparing the whole list also makes sure that no second box followed.
    QCOMPARE(outcome.boxes, QStringList{RunChildProcess::boxLine(title, text)});
}

// The child's side of fatal(). The codes 92, for a window that never appeared, and 95, for a
// question that was shown after all, both differ from the expected 1, so the failing test's exit
// code tells what happened.
int QuestionPresentationTest::runChild(const QString& archive)
{
    return RunChildProcess::runPerspective(archive, QStringLiteral("Kid"), [](EvaluationPerspectiveTest& run) {
        if (!QTest::qWaitForWindowExposed(run.window()))
            return 92;
        run.startEvaluation();
        run.clickIntro();
        return 95; // the question was shown
    });
}

int main(int argc, char** argv)
{
    // Registered before the branch below, so that both the tests and the child can create the
    // interactor.
    kvo::PluginLister::registerPlugin(&pickyFactory);
    QApplication app(argc, argv);
    // The child receives the archive as its third argument, hence the test for at least four
    // entries in argv. A main() written by hand is needed for this branch, which QTEST_MAIN does
    // not offer.
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return QuestionPresentationTest::runChild(QString::fromLocal8Bit(argv[3]));
    QuestionPresentationTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_questionpresentation.moc"
