/*
 * Drives the navigation, rectangle zoom and selection interactors with synthetic mouse and wheel
 * events on a shown node-link view. Before each test function or data row, init() builds a
 * triangle graph, a view and the three interactors, and fixes the camera so that pixel positions
 * are known; cleanup() takes them down again. A test typically calls use() to install an
 * interactor, sends events through drag(), click() or wheel(), and reads the result back from the
 * camera, the rubber band, the selection property or a grabbed image. The last tests cover object
 * lifetimes and the rules for installing and activating interactors.
 */
#include "GraphFixtures.h"
#include "InteractorNavigation.h"
#include "InteractorRectangleZoom.h"
#include "InteractorSelection.h"
#include "NodeLinkDiagram.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace kvo;
using GraphFixtures::near;

namespace {

// Camera (0, 0) at 10 pixels per unit on a 400 x 300 viewport: the triangle's nodes a, b, c are
// at (200, 150), (300, 150), (200, 50).
DataSet camera()
{
    DataSet state;
    state.set(NodeLinkDiagram::cameraCenterXKey, 0.0);
    state.set(NodeLinkDiagram::cameraCenterYKey, 0.0);
    state.set(NodeLinkDiagram::cameraZoomKey, 10.0);
    return state;
}

// Qt separates the button that caused an event from the buttons held after it: a move passes
// NoButton with the held button, a release passes its button with none held. sendEvent delivers
// synchronously, so callers can check the outcome on the next line.
void send(QWidget* viewport, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
          Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, pos, viewport->mapTo(viewport->window(), pos), viewport->mapToGlobal(pos), button,
                      buttons, modifiers);
    QApplication::sendEvent(viewport, &event);
}

// Sends four evenly spaced moves, multiplying before dividing so that the last one lands exactly
// on the end point. From (100, 100) to (130, 120) the moves are (108, 105), (115, 110), (123, 115)
// and (130, 120).
void drag(QWidget* viewport, const QPoint& from, const QPoint& to, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
          Qt::MouseButton button = Qt::LeftButton)
{
    send(viewport, QEvent::MouseButtonPress, from, button, button, modifiers);
    for (int step = 1; step <= 4; ++step)
        send(viewport, QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, button, modifiers);
    send(viewport, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
}

void click(QWidget* viewport, const QPoint& pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send(viewport, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, modifiers);
    send(viewport, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, modifiers);
}

// The delta goes in as a vertical angle delta, where 120 is one notch of a common wheel; the pixel
// delta stays null.
void wheel(QWidget* viewport, const QPoint& pos, int delta)
{
    QWheelEvent event(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

// An interactor for some other kind of view.
class TableInteractor : public Interactor {
public:
    std::string name() const override { return "TableInteractor"; }
    bool isCompatible(const std::string& viewName) const override { return viewName == "Table"; }

protected:
    // No test looks at this interactor's action, so there is nothing to set up.
    void setupAction(QAction*) const override {}
};

} // namespace

class InteractorsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void navigationDragPans();
    void navigationWheelZoomsAboutPointer();
    void rectangleZoomShowsDraggedRegion();
    void rectangleZoomIgnoresSlips();
    void selectionClicks_data();
    void selectionClicks();
    void selectionRectangle();
    void selectionRefusesForeignProperty();
    void embeddedWidgetStaysAndGetsItsClicks();
    void destroyedInteractorLeavesView();
    void destroyedViewLeavesInteractor();
    void widgetDeletedByItsParent();
    void actionsDescribeAndActivate();
    void installationRules();

private:
    // Dereferences the view's widget, so it must not be called once that widget or the view has
    // been destroyed.
    QWidget* viewport() const { return _view->graphicsView()->viewport(); }
    // Goes from the node's stored position through the current camera to viewport pixels, rounded
    // to whole ones. Comparing its result before and after a gesture shows how the camera moved.
    QPoint at(node n) const
    {
        const Coord c = _triangle->graph->getProperty<LayoutProperty>("position")->getNodeValue(n);
        return _view->mapFromGraph(QPointF(c.x, c.y)).toPoint();
    }
    // Installation comes first because a view refuses to activate an interactor that is not in its
    // list; see installationRules().
    void use(Interactor* interactor)
    {
        _view->setInteractors({interactor});
        _view->setCurrentInteractor(interactor);
    }
    QString selected() const;

    // Members are destroyed in reverse order: the interactors, then the view, then the graph that
    // the view was given as a raw pointer.
    std::unique_ptr<GraphFixtures::Triangle> _triangle;
    std::unique_ptr<NodeLinkDiagram> _view;
    std::unique_ptr<InteractorNavigation> _navigation;
    std::unique_ptr<InteractorRectangleZoom> _zoom;
    std::unique_ptr<InteractorSelection> _selection;
};

// The camera state is applied after the graph is set, so the starting positions do not depend on
// what setGraph() does to the camera. No interactor is installed here; each test picks its own.
void InteractorsTest::init()
{
    _triangle = std::make_unique<GraphFixtures::Triangle>();
    _view = GraphFixtures::shownDiagram(QSize(400, 300));
    QVERIFY(_view);
    _view->setGraph(_triangle->graph.get());
    _view->setState(camera());
    _navigation = std::make_unique<InteractorNavigation>();
    _zoom = std::make_unique<InteractorRectangleZoom>();
    _selection = std::make_unique<InteractorSelection>();
}

// The view goes before the graph it shows. Tests that already destroyed an interactor or the view
// are fine here, since resetting an empty unique_ptr does nothing. The final check catches a
// widget left behind by a test.
void InteractorsTest::cleanup()
{
    _navigation.reset();
    _zoom.reset();
    _selection.reset();
    _view.reset();
    _triangle.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Names are listed in a fixed order, nodes before edges, whatever the order of the clicks:
// selecting c and then a gives "a c". A missing or non-boolean property gives a null string, which
// Qt compares equal to an empty one.
QString InteractorsTest::selected() const
{
    auto* selection = dynamic_cast<BooleanProperty*>(_triangle->graph->getProperty("selection"));
    if (!selection)
        return QString();
    QStringList names;
    const std::pair<node, const char*> nodes[] = {{_triangle->a, "a"}, {_triangle->b, "b"}, {_triangle->c, "c"}};
    for (const auto& [n, name] : nodes) {
        if (selection->getNodeValue(n))
            names << name;
    }
    if (selection->getEdgeValue(_triangle->ab))
        names << "ab";
    if (selection->getEdgeValue(_triangle->ac))
        names << "ac";
    return names.join(' ');
}

void InteractorsTest::navigationDragPans()
{
    use(_navigation.get());
    drag(viewport(), QPoint(100, 100), QPoint(130, 120));
    // The drag moved by (30, 20), so a goes from (200, 150) to (230, 170) and b to (330, 170). The
    // grabbed image checks that the drawing agrees with the coordinate mapping.
    QCOMPARE(at(_triangle->a), QPoint(230, 170));
    QVERIFY(!_view->isInteracting());
    const QImage image = viewport()->grab().toImage();
    QVERIFY(near(image.pixelColor(230, 170), Qt::red));
    QVERIFY(near(image.pixelColor(330, 170), Qt::green));

    // The middle button pans as well; the right one is left alone.
    drag(viewport(), QPoint(100, 100), QPoint(90, 100), Qt::NoModifier, Qt::MiddleButton);
    QCOMPARE(at(_triangle->a), QPoint(220, 170));
    drag(viewport(), QPoint(100, 100), QPoint(50, 50), Qt::NoModifier, Qt::RightButton);
    QCOMPARE(at(_triangle->a), QPoint(220, 170));
}

void InteractorsTest::navigationWheelZoomsAboutPointer()
{
    use(_navigation.get());
    // One notch multiplies the zoom by 1.2 and keeps the graph point under the pointer fixed. With
    // b held at x = 300, a lies 10 units * 12 = 120 pixels to its left, at 180. The opposite notch
    // divides by 1.2 and restores the start.
    wheel(viewport(), at(_triangle->b), 120);
    QCOMPARE(at(_triangle->b), QPoint(300, 150));
    QCOMPARE(_view->cameraZoom(), 12.0);
    QCOMPARE(at(_triangle->a), QPoint(180, 150));
    wheel(viewport(), at(_triangle->b), -120);
    QCOMPARE(_view->cameraZoom(), 10.0);
    QCOMPARE(at(_triangle->a), QPoint(200, 150));
}

void InteractorsTest::rectangleZoomShowsDraggedRegion()
{
    use(_zoom.get());
    // 120 x 120 around graph (5, 5): the 300-pixel height allows 2.5 times.
    drag(viewport(), QPoint(190, 40), QPoint(310, 160));
    QVERIFY(_view->rubberBand().isEmpty());
    // The rectangle's middle, pixel (250, 100), is graph (5, 5). Its 120 pixels span 12 units, so
    // the height allows 300 / 12 = 25 pixels per unit and the width about 33; the smaller wins so
    // that the whole region fits. Node b then lies 5 units right of and below the centre, 125
    // pixels each way.
    QCOMPARE(_view->cameraCenter(), QPointF(5, 5));
    QCOMPARE(_view->cameraZoom(), 25.0);
    QCOMPARE(at(_triangle->b), QPoint(325, 275));
    QVERIFY(near(viewport()->grab().toImage().pixelColor(325, 275), Qt::green));
}

void InteractorsTest::rectangleZoomIgnoresSlips()
{
    use(_zoom.get());
    // A drag of two pixels by one counts as a slip of the hand, not as a region to zoom to.
    drag(viewport(), QPoint(100, 100), QPoint(102, 101));
    QCOMPARE(_view->cameraZoom(), 10.0);
    drag(viewport(), QPoint(100, 100), QPoint(200, 200), Qt::NoModifier, Qt::RightButton);
    QCOMPARE(_view->cameraZoom(), 10.0);
    QCOMPARE(_view->cameraCenter(), QPointF(0, 0));
}

void InteractorsTest::selectionClicks_data()
{
    // Each entry is one click: a target name, optionally preceded by "ctrl" or "shift" and a
    // space. The clicks are played in order and the expected string is in the form selected()
    // returns.
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("expected");
    QTest::newRow("node") << QStringList{"a"} << "a";
    QTest::newRow("another node replaces") << QStringList{"a", "b"} << "b";
    QTest::newRow("ctrl adds") << QStringList{"a", "ctrl b"} << "a b";
    QTest::newRow("ctrl removes") << QStringList{"a", "ctrl b", "ctrl a"} << "b";
    QTest::newRow("shift adds") << QStringList{"c", "shift a"} << "a c";
    QTest::newRow("shift keeps") << QStringList{"a", "shift a"} << "a";
    QTest::newRow("edge") << QStringList{"ab"} << "ab";
    QTest::newRow("edge and node") << QStringList{"ac", "ctrl b"} << "b ac";
    // The ctrl click first adds the edge to the selected node, so the plain click on the
    // background has to clear both kinds of element.
    QTest::newRow("background clears") << QStringList{"a", "ctrl ab", "none"} << "";
    QTest::newRow("ctrl on background keeps") << QStringList{"a", "ctrl none"} << "a";
}

void InteractorsTest::selectionClicks()
{
    QFETCH(QStringList, clicks);
    QFETCH(QString, expected);
    use(_selection.get());
    // Some targets are slightly off on purpose: b is hit two pixels from its centre, well inside
    // its 10-pixel radius, and the edges one pixel beside their lines. A name absent from this map
    // would yield the point (0, 0), so the rows must use these keys.
    const QMap<QString, QPoint> targets{{"a", QPoint(200, 150)}, {"b", QPoint(302, 148)}, {"c", QPoint(200, 50)},
                                        {"ab", QPoint(250, 151)}, {"ac", QPoint(199, 100)},
                                        {"none", QPoint(350, 250)}};
    for (const QString& step : clicks) {
        const QStringList parts = step.split(' ');
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        if (parts.first() == "ctrl")
            modifiers = Qt::ControlModifier;
        else if (parts.first() == "shift")
            modifiers = Qt::ShiftModifier;
        click(viewport(), targets.value(parts.last()), modifiers);
    }
    QCOMPARE(selected(), expected);
}

void InteractorsTest::selectionRectangle()
{
    use(_selection.get());
    // Around a and b, not c; the edge a-b is not taken with them.
    drag(viewport(), QPoint(180, 130), QPoint(320, 170));
    QVERIFY(_view->rubberBand().isEmpty());
    // Nodes have a radius of 10 pixels, so the band from (180, 130) to (320, 170) encloses a and b
    // completely. The shift drag around c then adds to them, while the same drag without a
    // modifier replaces the selection.
    QCOMPARE(selected(), QString("a b"));
    drag(viewport(), QPoint(180, 30), QPoint(220, 70), Qt::ShiftModifier);
    QCOMPARE(selected(), QString("a b c"));
    drag(viewport(), QPoint(180, 30), QPoint(220, 70));
    QCOMPARE(selected(), QString("c"));

    // The band is shown while dragging.
    send(viewport(), QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    send(viewport(), QEvent::MouseMove, QPoint(60, 40), Qt::NoButton, Qt::LeftButton);
    // The band is in viewport pixels, from the press to the latest move. It encloses no node, so
    // releasing it without a modifier leaves the selection empty.
    QCOMPARE(_view->rubberBand(), QRectF(QPointF(10, 10), QPointF(60, 40)));
    send(viewport(), QEvent::MouseButtonRelease, QPoint(60, 40), Qt::LeftButton, Qt::NoButton);
    QVERIFY(_view->rubberBand().isEmpty());
    QCOMPARE(selected(), QString());
}

void InteractorsTest::selectionRefusesForeignProperty()
{
    // Takes the name "selection" with a property of another type before the interactor first needs
    // it.
    QVERIFY(_triangle->graph->addProperty("selection", PropertyType::Double));
    use(_selection.get());
    // The expected message must be announced before the click that causes it, and the test fails
    // if it does not arrive. The property must also survive with its own type.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"selection\" property is not boolean"));
    click(viewport(), QPoint(200, 150));
    QVERIFY(!dynamic_cast<BooleanProperty*>(_triangle->graph->getProperty("selection")));
}

void InteractorsTest::embeddedWidgetStaysAndGetsItsClicks()
{
    QGraphicsView* view = _view->graphicsView();
    auto* button = new QPushButton("bar");
    button->resize(60, 24);
    // addWidget passes ownership of the button to the proxy, so the test does not delete it.
    QGraphicsProxyWidget* proxy = view->scene()->addWidget(button);
    proxy->setPos(5, 5);
    use(_navigation.get());

    drag(viewport(), QPoint(200, 200), QPoint(260, 230));
    wheel(viewport(), QPoint(300, 200), 240);
    // The drag takes a to (260, 180). Two notches at (300, 200) then scale its offset (-40, -20)
    // by 1.2 * 1.2 = 1.44, giving (242.4, 171.2), which rounds to (242, 171).
    QCOMPARE(at(_triangle->a), QPoint(242, 171));
    QCOMPARE(proxy->pos(), QPointF(5, 5));
    // Checks the scene-to-viewport mapping as well as the proxy's position: a camera that scrolled
    // or scaled the QGraphicsView itself would move the widget on screen.
    QCOMPARE(view->mapFromScene(proxy->scenePos()), QPoint(5, 5));
    QVERIFY(near(viewport()->grab().toImage().pixelColor(242, 171), Qt::red));

    // Over the widget the interactor gets nothing: the button is clicked, the camera stays.
    QSignalSpy clicked(button, &QPushButton::clicked);
    const QPointF center = _view->cameraCenter();
    const double zoom = _view->cameraZoom();
    click(viewport(), QPoint(20, 15));
    QCOMPARE(clicked.count(), 1);
    // The press lands on the button and the pointer then leaves it; the camera has to stay put for
    // the whole gesture.
    drag(viewport(), QPoint(20, 15), QPoint(120, 115));
    wheel(viewport(), QPoint(20, 15), 120);
    QCOMPARE(_view->cameraCenter(), center);
    QCOMPARE(_view->cameraZoom(), zoom);
}

void InteractorsTest::destroyedInteractorLeavesView()
{
    _view->setInteractors({_navigation.get(), _selection.get()});
    _view->setCurrentInteractor(_navigation.get());
    QCOMPARE(_navigation->view(), _view.get());
    // Destroyed in the middle of a drag.
    send(viewport(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    // The view must drop the pointer from its list, its current interactor and its interaction
    // state at once, because the rest of the drag still arrives below and must reach nothing.
    _navigation.reset();
    QCOMPARE(_view->interactors(), QList<Interactor*>{_selection.get()});
    QVERIFY(!_view->currentInteractor());
    QVERIFY(!_view->isInteracting());
    send(viewport(), QEvent::MouseMove, QPoint(150, 100), Qt::NoButton, Qt::LeftButton);
    send(viewport(), QEvent::MouseButtonRelease, QPoint(150, 100), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(at(_triangle->a), QPoint(200, 150));

    // A selection band in progress goes with its interactor.
    _view->setCurrentInteractor(_selection.get());
    send(viewport(), QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    send(viewport(), QEvent::MouseMove, QPoint(60, 40), Qt::NoButton, Qt::LeftButton);
    QVERIFY(!_view->rubberBand().isEmpty());
    _selection.reset();
    QVERIFY(_view->interactors().isEmpty());
    QVERIFY(!_view->currentInteractor());
    QVERIFY(_view->rubberBand().isEmpty());
}

void InteractorsTest::destroyedViewLeavesInteractor()
{
    _view->setInteractors({_navigation.get()});
    _view->setCurrentInteractor(_navigation.get());
    // The action belongs to the interactor's side and is used after the view is gone, when it must
    // no longer show as checked.
    QAction* action = _navigation->action();
    QVERIFY(action->isChecked());
    _view.reset();
    QVERIFY(_navigation->views().isEmpty());
    QVERIFY(!_navigation->view());
    QVERIFY(!action->isChecked());
}

void InteractorsTest::widgetDeletedByItsParent()
{
    // A layout's parent (the main window) deletes the view's widget before the view.
    auto* window = new QWidget;
    // Reparenting makes the widget a child of the window, so deleting the window deletes it too.
    // From then on graphicsView() is null, and viewport() and at() cannot be used in this test.
    _view->graphicsView()->setParent(window);
    use(_navigation.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    delete window;
    QVERIFY(!_view->graphicsView());
    // The view still works without its widget, and goes quietly.
    _view->setCurrentInteractor(nullptr);
    _view->setCurrentInteractor(_navigation.get());
    _view->draw();
    _view->panBy(QPointF(10, 0));
    QCOMPARE(_view->currentInteractor(), _navigation.get());
}

void InteractorsTest::actionsDescribeAndActivate()
{
    const QList<Interactor*> all{_navigation.get(), _zoom.get(), _selection.get()};
    for (Interactor* interactor : all) {
        QAction* action = interactor->action();
        QCOMPARE(interactor->action(), action);
        QVERIFY(!action->icon().isNull());
        // An icon can be non-null and still give no pixmap, for instance when its image cannot be
        // loaded, so both are checked.
        QVERIFY(!action->icon().pixmap(24, 24).isNull());
        QVERIFY(action->toolTip().length() > 20);
        // QAction falls back to its text when no tooltip is set, so a difference shows that one
        // was written.
        QVERIFY(action->toolTip() != action->text());
        QCOMPARE(action->objectName(), QString::fromStdString(interactor->name()));
    }

    // Triggering an action makes its interactor the active one, on every view it is on.
    NodeLinkDiagram second;
    _view->setInteractors(all);
    second.setInteractors({_navigation.get(), _zoom.get()});
    _navigation->action()->trigger();
    QCOMPARE(_view->currentInteractor(), _navigation.get());
    QCOMPARE(second.currentInteractor(), _navigation.get());
    QVERIFY(_navigation->action()->isChecked());
    _zoom->action()->trigger();
    QCOMPARE(_view->currentInteractor(), _zoom.get());
    QCOMPARE(second.currentInteractor(), _zoom.get());
    QVERIFY(!_navigation->action()->isChecked());
    QVERIFY(_zoom->action()->isChecked());
    // The active one stays checked when pressed again.
    _zoom->action()->trigger();
    QVERIFY(_zoom->action()->isChecked());
    QCOMPARE(_view->currentInteractor(), _zoom.get());
}

void InteractorsTest::installationRules()
{
    TableInteractor table;
    QTest::ignoreMessage(QtWarningMsg, "View::setInteractors: TableInteractor is not compatible with NodeLinkDiagram");
    QTest::ignoreMessage(QtWarningMsg, "View::setInteractors: null interactor refused");
    // Of the four entries one remains: the incompatible and the null one are refused with a
    // warning, and the repeated one is dropped without any.
    _view->setInteractors({&table, _navigation.get(), nullptr, _navigation.get()});
    QCOMPARE(_view->interactors(), QList<Interactor*>{_navigation.get()});
    QVERIFY(table.views().isEmpty());

    QTest::ignoreMessage(QtWarningMsg, "View::setCurrentInteractor: InteractorSelection is not installed on this view");
    _view->setCurrentInteractor(_selection.get());
    QVERIFY(!_view->currentInteractor());

    // A new list keeps the current interactor when it is in it, drops it otherwise.
    _view->setCurrentInteractor(_navigation.get());
    _view->setInteractors({_selection.get(), _navigation.get()});
    QCOMPARE(_view->currentInteractor(), _navigation.get());
    // Leaving the list also cuts the link from the interactor's side, so both its view list and
    // its view() must be empty afterwards.
    _view->setInteractors({_selection.get()});
    QVERIFY(!_view->currentInteractor());
    QVERIFY(_navigation->views().isEmpty());
    QVERIFY(!_navigation->view());
    QCOMPARE(_selection->views(), QList<View*>{_view.get()});
}

// Creates the QApplication that the widgets in these tests need.
QTEST_MAIN(InteractorsTest)
#include "tst_interactors.moc"
