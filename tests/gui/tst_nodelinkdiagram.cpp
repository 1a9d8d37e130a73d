#include "GraphFixtures.h"
#include "NodeLinkDiagram.h"
#include "NodeLinkSnapshot.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QDir>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using namespace kvo;
using GraphFixtures::near;

Q_DECLARE_METATYPE(kvo::DataSet)
Q_DECLARE_METATYPE(kvo::Graph*)

namespace {

// Camera (0, 0) at 10 pixels per unit on a 400 x 300 viewport: graph (x, y) is at viewport
// (200 + 10 x, 150 - 10 y); the triangle's nodes have a radius of 10 pixels.
DataSet camera(double x = 0, double y = 0, double zoom = 10)
{
    DataSet state;
    state.set(NodeLinkDiagram::cameraCenterXKey, x);
    state.set(NodeLinkDiagram::cameraCenterYKey, y);
    state.set(NodeLinkDiagram::cameraZoomKey, zoom);
    return state;
}

DataSet withStrings(DataSet state, const QStringList& pairs)
{
    for (const QString& pair : pairs) {
        const int eq = pair.indexOf('=');
        state.setData(pair.left(eq).toStdString(), pair.mid(eq + 1).toStdString());
    }
    return state;
}

const QColor white(255, 255, 255);

} // namespace

class NodeLinkDiagramTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<kvo::Graph*>(); }
    void init();
    void cleanup();

    void drawsAtPositions_data();
    void drawsAtPositions();
    void hiddenEdgesDrawNoEdgePixels_data();
    void hiddenEdgesDrawNoEdgePixels();
    void labelsFollowState();
    void stateReadBack_data();
    void stateReadBack();
    void badValuesWarnAndTakeDefaults();
    void stateAppliedAnew();
    void fitsGraphWithoutCamera();
    void sceneIsTheViewport();
    void redrawsWhenGraphChanges();
    void showsAnotherGraph();
    void deletedGraphsLeaveViewEmpty();
    void interactionShowsMovedFrameThenCompleteOne();
    void hiddenViewDrawsAgainWhenShown();
    void viewsShareOneSnapshotCopiedOnChange();
    void backgroundFramesArriveLater();
    void preparedFrameServesTheNextShowingOnly();
    void snapshotReadAheadOnFrameThread_data();
    void snapshotReadAheadOnFrameThread();
    void readAheadEndsOnceAndSaysSo_data();
    void readAheadEndsOnceAndSaysSo();
    void opaqueBackground_nothingIsPaintedUnderTheFrame();
    void directedMultigraphShowsArrowsLoopsAndCurves_data();
    void directedMultigraphShowsArrowsLoopsAndCurves();
    void multigraphHitTestsFollowCurvesAndLoops();
    void panByWholePixelsGivesTheCompleteFrame_data();
    void panByWholePixelsGivesTheCompleteFrame();
    void slowStripsGiveWayWhileDragging();
    void farCamerasDrawAndComeBack_data();
    void farCamerasDrawAndComeBack();

private:
    QImage frame() const { return _view->graphicsView()->viewport()->grab().toImage(); }
    int darkPixels(const QRect& area) const;

    std::unique_ptr<GraphFixtures::Triangle> _triangle;
    std::unique_ptr<NodeLinkDiagram> _view;
};

void NodeLinkDiagramTest::init()
{
    _triangle = std::make_unique<GraphFixtures::Triangle>();
    _view = GraphFixtures::shownDiagram(QSize(400, 300));
    QVERIFY(_view);
    QCOMPARE(_view->graphicsView()->viewport()->size(), QSize(400, 300));
    _view->setGraph(_triangle->graph.get());
    _view->setState(camera());
}

void NodeLinkDiagramTest::cleanup()
{
    _view.reset();
    _triangle.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

int NodeLinkDiagramTest::darkPixels(const QRect& area) const
{
    const QImage image = frame();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qGray(image.pixel(x, y)) < 200;
    return count;
}

void NodeLinkDiagramTest::drawsAtPositions_data()
{
    QTest::addColumn<QStringList>("state");
    QTest::addColumn<bool>("selectA");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("expected");

    QTest::newRow("red node at its position") << QStringList() << false << QPoint(200, 150) << QColor(255, 0, 0);
    QTest::newRow("green node") << QStringList() << false << QPoint(300, 150) << QColor(0, 255, 0);
    QTest::newRow("blue node") << QStringList() << false << QPoint(200, 50) << QColor(0, 0, 255);
    QTest::newRow("background around") << QStringList() << false << QPoint(200, 165) << white;
    QTest::newRow("background colour") << QStringList{"backgroundColor=#000080"} << false << QPoint(390, 290)
                                       << QColor(0, 0, 128);
    QTest::newRow("node scale doubles discs") << QStringList{"nodeScale=2"} << false << QPoint(200, 165)
                                              << QColor(255, 0, 0);
    QTest::newRow("selection highlighted") << QStringList{"selectionColor=#00ffff"} << true << QPoint(200, 150)
                                           << QColor(0, 255, 255);
    QTest::newRow("camera given as strings")
        << QStringList{"cameraCenterX=10", "cameraCenterY=0", "cameraZoom=10"} << false << QPoint(200, 150)
        << QColor(0, 255, 0);
}

void NodeLinkDiagramTest::drawsAtPositions()
{
    QFETCH(QStringList, state);
    QFETCH(bool, selectA);
    QFETCH(QPoint, point);
    QFETCH(QColor, expected);
    if (selectA)
        _triangle->graph->getProperty<BooleanProperty>("selection")->setNodeValue(_triangle->a, true);
    _view->setState(withStrings(camera(), state));
    const QColor actual = frame().pixelColor(point);
    QVERIFY2(near(actual, expected), qPrintable(actual.name()));
}

void NodeLinkDiagramTest::hiddenEdgesDrawNoEdgePixels_data()
{
    QTest::addColumn<QStringList>("state");
    QTest::addColumn<bool>("edges");
    QTest::newRow("default") << QStringList() << true;
    QTest::newRow("true") << QStringList{"showEdges=true"} << true;
    QTest::newRow("false") << QStringList{"showEdges=false"} << false;
    QTest::newRow("0") << QStringList{"showEdges=0"} << false;
}

void NodeLinkDiagramTest::hiddenEdgesDrawNoEdgePixels()
{
    QFETCH(QStringList, state);
    QFETCH(bool, edges);
    _view->setState(withStrings(camera(), state));
    // Between the discs: a-b runs along y = 150, a-c along x = 200.
    const int alongAB = darkPixels(QRect(215, 145, 70, 11));
    const int alongAC = darkPixels(QRect(195, 65, 11, 70));
    if (edges) {
        QVERIFY2(alongAB >= 70 && alongAC >= 70, qPrintable(QString("%1 %2").arg(alongAB).arg(alongAC)));
    } else {
        QCOMPARE(alongAB, 0);
        QCOMPARE(alongAC, 0);
    }
    QCOMPARE(_view->lastFrameEdgeCount(), std::size_t(edges ? 2 : 0));
}

void NodeLinkDiagramTest::labelsFollowState()
{
    _triangle->graph->getProperty<StringProperty>("label")->setNodeValue(_triangle->a, "Alpha");
    const QRect underA(170, 161, 60, 20);
    QVERIFY(darkPixels(underA) > 10);
    QCOMPARE(_view->lastFrameLabelCount(), std::size_t(1));
    _view->setState(withStrings(camera(), {"showLabels=false"}));
    QCOMPARE(darkPixels(underA), 0);
    QCOMPARE(_view->lastFrameLabelCount(), std::size_t(0));
}

void NodeLinkDiagramTest::stateReadBack_data()
{
    QTest::addColumn<DataSet>("state");
    DataSet typed = camera(1.5, -2, 3);
    typed.set(NodeLinkDiagram::showLabelsKey, false);
    typed.set(NodeLinkDiagram::showEdgesKey, true);
    typed.set(NodeLinkDiagram::nodeScaleKey, 0.5);
    typed.set(NodeLinkDiagram::backgroundColorKey, Color(1, 2, 3));
    typed.set(NodeLinkDiagram::selectionColorKey, Color(250, 0, 0));
    QTest::newRow("typed values") << typed;
    QTest::newRow("string values") << withStrings(DataSet(), {"cameraCenterX=1.5", "cameraCenterY=-2", "cameraZoom=3",
                                                              "showLabels=false", "nodeScale=0.5",
                                                              "backgroundColor=#010203", "selectionColor=#fa0000"});
    DataSet unknown = camera();
    unknown.set("param1", std::string("value"));
    DataSet nested;
    nested.set("depth", 2);
    unknown.set("extra", nested);
    QTest::newRow("keys the view does not read") << unknown;
}

void NodeLinkDiagramTest::stateReadBack()
{
    QFETCH(DataSet, state);
    _view->setState(state);
    QCOMPARE(_view->state(), state);
    QCOMPARE(QString::fromStdString(_view->state().toString()), QString::fromStdString(state.toString()));
}

void NodeLinkDiagramTest::badValuesWarnAndTakeDefaults()
{
    const DataSet state = withStrings(camera(), {"showEdges=maybe", "nodeScale=-1", "backgroundColor=blue"});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("showEdges \"maybe\" is not a boolean"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("nodeScale -1 is out of range"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("backgroundColor \"blue\" is not a colour"));
    _view->setState(state);
    QVERIFY(_view->showEdges());
    QCOMPARE(_view->nodeScale(), 1.0);
    QVERIFY(near(frame().pixelColor(390, 290), white));
    // What was given is still what is read back.
    QCOMPARE(_view->state(), state);
}

void NodeLinkDiagramTest::stateAppliedAnew()
{
    _view->setState(withStrings(camera(), {"showEdges=false", "backgroundColor=#000000", "nodeScale=3"}));
    QVERIFY(near(frame().pixelColor(390, 290), Qt::black));
    _view->setState(camera());
    QVERIFY(_view->showEdges());
    QCOMPARE(_view->nodeScale(), 1.0);
    QVERIFY(near(frame().pixelColor(390, 290), white));
    QVERIFY(darkPixels(QRect(215, 145, 70, 11)) > 0);
}

void NodeLinkDiagramTest::fitsGraphWithoutCamera()
{
    _view->setState(withStrings(DataSet(), {"showLabels=false"}));
    auto checkFitted = [this] {
        const QSizeF size = _view->graphicsView()->viewport()->size();
        const QRectF inner = QRectF(QPointF(), size).adjusted(size.width() * 0.04, size.height() * 0.04,
                                                               -size.width() * 0.04, -size.height() * 0.04);
        for (const QPointF p : {QPointF(0, 0), QPointF(10, 0), QPointF(0, 10)}) {
            const QPointF v = _view->mapFromGraph(p);
            if (!inner.contains(v))
                return false;
        }
        // Fitted, not merely inside: the graph fills most of the width or of the height.
        const QPointF origin = _view->mapFromGraph(QPointF(0, 0));
        return _view->mapFromGraph(QPointF(10, 0)).x() - origin.x() > size.width() * 0.6
               || origin.y() - _view->mapFromGraph(QPointF(0, 10)).y() > size.height() * 0.6;
    };
    QVERIFY(checkFitted());
    DataSet state = _view->state();
    double zoom = 0;
    QVERIFY(state.get(NodeLinkDiagram::cameraZoomKey, zoom));
    QCOMPARE(zoom, _view->cameraZoom());
    std::string labels;
    QVERIFY(state.get(NodeLinkDiagram::showLabelsKey, labels));
    QCOMPARE(labels, std::string("false"));

    // The fit follows the viewport until the camera is moved.
    _view->graphicsView()->resize(400, 600);
    QTRY_VERIFY(checkFitted());
    _view->panBy(QPointF(10, 0));
    const double moved = _view->cameraZoom();
    _view->graphicsView()->resize(400, 300);
    QTRY_COMPARE(_view->graphicsView()->viewport()->size(), QSize(400, 300));
    QCOMPARE(_view->cameraZoom(), moved);
}

void NodeLinkDiagramTest::sceneIsTheViewport()
{
    QGraphicsView* view = _view->graphicsView();
    QCOMPARE(view->scene()->sceneRect(), QRectF(0, 0, 400, 300));
    QCOMPARE(view->mapFromScene(QPointF(5, 5)), QPoint(5, 5));
    view->resize(500, 350);
    QTRY_COMPARE(view->scene()->sceneRect(), QRectF(0, 0, 500, 350));
    QCOMPARE(view->mapFromScene(QPointF(5, 5)), QPoint(5, 5));
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
}

void NodeLinkDiagramTest::redrawsWhenGraphChanges()
{
    QVERIFY(near(frame().pixelColor(200, 150), Qt::red));
    QCoreApplication::processEvents(); // delivers the signal of the frame above
    QSignalSpy drawn(_view.get(), &View::drawn);
    auto* color = _triangle->graph->getProperty<ColorProperty>("color");
    for (int i = 0; i < 50; ++i)
        color->setNodeValue(_triangle->a, Color(0, 0, i < 49 ? 0 : 255));
    QTRY_VERIFY(drawn.count() >= 1);
    QCOMPARE(drawn.count(), 1);
    QVERIFY(near(frame().pixelColor(200, 150), Qt::blue));
}

void NodeLinkDiagramTest::showsAnotherGraph()
{
    Graph* right = _triangle->graph->inducedSubGraph({_triangle->b, _triangle->c}, "right");
    QSignalSpy graphSet(_view.get(), &View::graphSet);
    _view->setGraph(right);
    QCOMPARE(graphSet.count(), 1);
    QCOMPARE(_view->graph(), right);
    _view->setState(camera());
    QImage image = frame();
    QVERIFY(near(image.pixelColor(200, 150), white));
    QVERIFY(near(image.pixelColor(300, 150), Qt::green));

    GraphFixtures::GraphPtr other(Graph::newGraph());
    GraphFixtures::addNode(other.get(), 0, 0, Color(255, 255, 0));
    _view->setGraph(other.get());
    _view->setState(camera());
    image = frame();
    QVERIFY(near(image.pixelColor(200, 150), Qt::yellow));
    QVERIFY(near(image.pixelColor(300, 150), white));

    _view->setGraph(_triangle->graph.get());
    QVERIFY(near(frame().pixelColor(200, 150), Qt::red));
}

void NodeLinkDiagramTest::deletedGraphsLeaveViewEmpty()
{
    Graph* right = _triangle->graph->inducedSubGraph({_triangle->b, _triangle->c}, "right");
    _view->setGraph(right);
    QVERIFY(near(frame().pixelColor(300, 150), Qt::green));
    _triangle->graph->delSubGraph(right);
    QVERIFY(!_view->graph());
    QVERIFY(near(frame().pixelColor(300, 150), white));

    _view->setGraph(_triangle->graph.get());
    QVERIFY(near(frame().pixelColor(300, 150), Qt::green));
    QSignalSpy graphSet(_view.get(), &View::graphSet);
    _triangle->graph.reset();
    QVERIFY(!_view->graph());
    QCOMPARE(graphSet.count(), 1);
    QCOMPARE(graphSet.first().first().value<Graph*>(), nullptr);
    QVERIFY(near(frame().pixelColor(300, 150), white));
}

void NodeLinkDiagramTest::interactionShowsMovedFrameThenCompleteOne()
{
    // Off the first frame, on the right: only a complete frame can show it after the pan.
    GraphFixtures::addNode(_triangle->graph.get(), 25, 0, Color(255, 0, 255));
    _view->setInteractiveFrameBudget(0);
    QVERIFY(near(frame().pixelColor(200, 150), Qt::red));
    QCoreApplication::processEvents(); // delivers the signal of the frame above
    QSignalSpy drawn(_view.get(), &View::drawn);

    _view->beginInteraction();
    _view->panBy(QPointF(-150, 0));
    QImage image = frame();
    QVERIFY(near(image.pixelColor(50, 150), Qt::red));
    QVERIFY(near(image.pixelColor(300, 150), white));
    QTRY_COMPARE(drawn.count(), 1);
    QVERIFY(near(frame().pixelColor(300, 150), Qt::magenta));

    // Zooming the moved frame about a point keeps that point and scales the rest.
    _view->beginInteraction();
    _view->zoomAt(QPointF(50, 150), 2);
    image = frame();
    QVERIFY(near(image.pixelColor(50, 150), Qt::red));
    QVERIFY(near(image.pixelColor(50, 165), Qt::red));
    QVERIFY(near(image.pixelColor(50, 174), white));
    _view->endInteraction();
    QVERIFY(near(frame().pixelColor(50, 165), Qt::red));
    QTRY_COMPARE(drawn.count(), 2);
}

void NodeLinkDiagramTest::hiddenViewDrawsAgainWhenShown()
{
    QVERIFY(near(frame().pixelColor(200, 150), Qt::red));
    QCoreApplication::processEvents(); // delivers the signal of the frame above
    QSignalSpy drawn(_view.get(), &View::drawn);
    _view->graphicsView()->hide();
    _triangle->graph->getProperty<ColorProperty>("color")->setNodeValue(_triangle->a, Color(0, 0, 255));
    _view->graphicsView()->show();
    QVERIFY(QTest::qWaitForWindowExposed(_view->graphicsView()));
    QTRY_COMPARE(drawn.count(), 1);
    QVERIFY(near(frame().pixelColor(200, 150), Qt::blue));
    QVERIFY(near(frame().pixelColor(300, 150), Qt::green));
}

void NodeLinkDiagramTest::viewsShareOneSnapshotCopiedOnChange()
{
    Graph* graph = _triangle->graph.get();
    auto other = std::make_unique<NodeLinkDiagram>();
    other->setupUi();
    other->graphicsView()->resize(400, 300);
    other->setGraph(graph);
    other->setState(camera());
    other->graphicsView()->show();
    QVERIFY(QTest::qWaitForWindowExposed(other->graphicsView()));
    QVERIFY(near(frame().pixelColor(200, 150), Qt::red));

    // Two views of one graph: one snapshot in memory.
    const std::shared_ptr<const NodeLinkSnapshot> before = _view->sharedSnapshot();
    QCOMPARE(other->sharedSnapshot(), before);

    // A question's restore point, then a change as a check script makes it: the views read a
    // copy that holds the new colour and shares the geometry; the old one is left as it was.
    graph->push();
    graph->getProperty<ColorProperty>("color")->setNodeValue(_triangle->a, Color(0, 0, 255));
    QTRY_VERIFY(near(frame().pixelColor(200, 150), Qt::blue));
    std::shared_ptr<const NodeLinkSnapshot> changed = _view->sharedSnapshot();
    QVERIFY(changed != before);
    QCOMPARE(other->sharedSnapshot(), changed);
    QVERIFY(changed->sharesGeometryWith(*before));
    QCOMPARE(changed->color(0), qRgb(0, 0, 255));
    QCOMPARE(before->color(0), qRgb(255, 0, 0));

    // The question ends: the graph goes back to its restore point and both views are hidden;
    // they keep the snapshot of what the graph holds again, and the one of the change goes.
    const std::weak_ptr<const NodeLinkSnapshot> gone = changed;
    QVERIFY(graph->pop());
    _view->graphicsView()->hide();
    other->graphicsView()->hide();
    QCOMPARE(_view->sharedSnapshot(), before);
    QCOMPARE(other->sharedSnapshot(), before);
    changed.reset();
    QVERIFY(gone.expired());

    // A view shown for the first time finds the snapshot instead of reading the graph again.
    auto fresh = std::make_unique<NodeLinkDiagram>();
    fresh->setupUi();
    fresh->setGraph(graph);
    QCOMPARE(fresh->sharedSnapshot(), before);

    // Moving a node changes the geometry: a snapshot of its own.
    graph->getProperty<LayoutProperty>("position")->setNodeValue(_triangle->b, Coord(20, 0));
    QVERIFY(!fresh->sharedSnapshot()->sharesGeometryWith(*before));
    QCOMPARE(fresh->sharedSnapshot()->x(1), 20.0);
}

void NodeLinkDiagramTest::backgroundFramesArriveLater()
{
    QVERIFY(near(frame().pixelColor(200, 150), Qt::red));
    QCoreApplication::processEvents();
    _view->setBackgroundFrameThreshold(0);
    QSignalSpy drawn(_view.get(), &View::drawn);
    // Camera moved by 10 units: node a goes from the middle to (100, 150). The paint that asks
    // for the frame shows the last one until the new one arrives from the frame thread.
    _view->setState(camera(10, 0));
    _view->graphicsView()->viewport()->repaint();
    QTRY_COMPARE(drawn.count(), 1);
    QVERIFY(near(frame().pixelColor(100, 150), Qt::red));
    QVERIFY(near(frame().pixelColor(200, 150), Qt::green));
    QCOMPARE(_view->lastFrameNodeCount(), std::size_t(3));

    // A view deleted while its frame is drawn: the frame is dropped. The frame thread draws
    // one frame after the other, so the second view's frame comes after the first one's.
    auto other = std::make_unique<NodeLinkDiagram>();
    other->setupUi();
    other->graphicsView()->resize(400, 300);
    other->setGraph(_triangle->graph.get());
    other->setState(camera());
    other->setBackgroundFrameThreshold(0);
    _view->setState(camera(0, 0));
    _view->graphicsView()->viewport()->repaint();
    QSignalSpy otherDrawn(other.get(), &View::drawn);
    other->graphicsView()->show();
    other->graphicsView()->viewport()->repaint();
    _view.reset();
    QTRY_COMPARE(otherDrawn.count(), 1);
    QVERIFY(near(other->graphicsView()->viewport()->grab().toImage().pixelColor(200, 150), Qt::red));
}

void NodeLinkDiagramTest::preparedFrameServesTheNextShowingOnly()
{
    Graph* graph = _triangle->graph.get();
    auto other = std::make_unique<NodeLinkDiagram>();
    other->setupUi();
    const auto showWith = [&](const DataSet& state) {
        other->graphicsView()->hide();
        other->setGraph(graph);
        other->setState(state);
        QSignalSpy drawn(other.get(), &View::drawn);
        other->graphicsView()->show();
        QVERIFY(QTest::qWaitForWindowExposed(other->graphicsView()));
        QTRY_COMPARE(drawn.count(), 1);
    };
    const auto pixel = [&](int x, int y) { return other->graphicsView()->viewport()->grab().toImage().pixelColor(x, y); };

    // Drawn ahead for the size the view will have, and taken when it is shown so: node a at (100, 150).
    other->prepare(graph, camera(10, 0), QSize(400, 300));
    QCOMPARE(other->graphicsView()->size(), QSize(400, 300));
    showWith(camera(10, 0));
    QCOMPARE(other->preparedFramesTaken(), 1u);
    QVERIFY(near(pixel(100, 150), Qt::red));
    QCOMPARE(other->lastFrameNodeCount(), std::size_t(3));

    // Shown with another camera than the one prepared: drawn anew, where that camera puts a.
    other->prepare(graph, camera(10, 0), QSize(400, 300));
    showWith(camera(0, 0));
    QCOMPARE(other->preparedFramesTaken(), 1u);
    QVERIFY(near(pixel(200, 150), Qt::red));

    // The graph changed since: its new colour, not the frame drawn ahead.
    other->prepare(graph, camera(), QSize(400, 300));
    graph->getProperty<ColorProperty>("color")->setNodeValue(_triangle->a, Color(0, 0, 255));
    showWith(camera());
    QCOMPARE(other->preparedFramesTaken(), 1u);
    QVERIFY(near(pixel(200, 150), Qt::blue));

    // Prepared while shown, for its next showing: the frames on screen meanwhile are its own.
    other->prepare(graph, camera(10, 0), QSize(400, 300));
    other->graphicsView()->viewport()->repaint();
    QVERIFY(near(pixel(200, 150), Qt::blue));
    QCOMPARE(other->preparedFramesTaken(), 1u);
    showWith(camera(10, 0));
    QCOMPARE(other->preparedFramesTaken(), 2u);
    QVERIFY(near(pixel(100, 150), Qt::blue));
}

// A hidden graph's snapshot is read on the frame thread with the frame drawn ahead; a showing
// or a change of the graph waits for that read or cancels it, and what is shown is what a view
// drawing the graph itself shows.
void NodeLinkDiagramTest::snapshotReadAheadOnFrameThread_data()
{
    QTest::addColumn<bool>("begun"); // the read has begun on the frame thread
    QTest::addColumn<bool>("change"); // the graph changes before the showing
    QTest::addColumn<unsigned int>("taken");

    QTest::newRow("shown before the read begins") << false << false << 0u;
    QTest::newRow("shown once it has begun") << true << false << 1u;
    QTest::newRow("changed before it begins") << false << true << 0u;
    QTest::newRow("changed once it has begun") << true << true << 0u;
}

void NodeLinkDiagramTest::snapshotReadAheadOnFrameThread()
{
    QFETCH(bool, begun);
    QFETCH(bool, change);
    QFETCH(unsigned int, taken);

    // Large enough for the read to take a while, so that a change often meets it running.
    const GraphFixtures::GraphPtr graph(GraphFixtures::scattered(40000, 2, 7));
    auto other = std::make_unique<NodeLinkDiagram>();
    other->setupUi();
    other->prepare(graph.get(), DataSet(), QSize(400, 300)); // no camera: fitted to what is read
    if (begun)
        QTRY_COMPARE(other->snapshotReadsBegun(), 1u);
    else
        QCOMPARE(other->snapshotReadsBegun(), 0u);
    if (change)
        graph->getProperty<ColorProperty>("color")->setAllNodeValue(Color(0, 0, 255));

    const auto show = [&](NodeLinkDiagram& view) {
        view.graphicsView()->resize(400, 300);
        view.setGraph(graph.get());
        view.setState(DataSet());
        QSignalSpy drawn(&view, &View::drawn);
        view.graphicsView()->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.graphicsView()));
        QTRY_COMPARE(drawn.count(), 1);
    };
    show(*other);
    QCOMPARE(other->preparedFramesTaken(), taken);
    QCOMPARE(other->snapshotsReadAhead(), taken);
    const QImage shown = other->graphicsView()->viewport()->grab().toImage();
    other->graphicsView()->hide();

    auto reference = std::make_unique<NodeLinkDiagram>();
    reference->setupUi();
    reference->draw(); // reads the graph itself
    show(*reference);
    QCOMPARE(reference->preparedFramesTaken(), 0u);
    QCOMPARE(reference->snapshotsReadAhead(), 0u);
    QCOMPARE(shown, reference->graphicsView()->viewport()->grab().toImage());
}

// Whoever waits for a read ahead without blocking learns, once, that it is over: read to the
// end, cancelled or awaited by a change of the graph or a showing, or dropped with what was
// prepared.
void NodeLinkDiagramTest::readAheadEndsOnceAndSaysSo_data()
{
    enum End { read, change, show, drop };
    QTest::addColumn<bool>("begun"); // the read has begun on the frame thread
    QTest::addColumn<int>("end");

    QTest::newRow("read to the end") << true << int(read);
    QTest::newRow("graph changed before it begins") << false << int(change);
    QTest::newRow("graph changed once it has begun") << true << int(change);
    QTest::newRow("shown before it begins") << false << int(show);
    QTest::newRow("dropped before it begins") << false << int(drop);
    QTest::newRow("dropped once it has begun") << true << int(drop);
}

void NodeLinkDiagramTest::readAheadEndsOnceAndSaysSo()
{
    enum End { read, change, show, drop };
    QFETCH(bool, begun);
    QFETCH(int, end);

    const GraphFixtures::GraphPtr graph(GraphFixtures::scattered(40000, 2, 7));
    auto* color = graph->getProperty<ColorProperty>("color");
    auto view = std::make_unique<NodeLinkDiagram>();
    view->setupUi();
    QSignalSpy done(view.get(), &View::readAheadDone);
    QVERIFY(!view->readingAhead());
    view->prepare(graph.get(), DataSet(), QSize(400, 300));
    QVERIFY(view->readingAhead());
    if (begun)
        QTRY_COMPARE(view->snapshotReadsBegun(), 1u);
    else
        QCOMPARE(view->snapshotReadsBegun(), 0u);

    if (end == change) {
        color->setAllNodeValue(Color(0, 0, 255));
    } else if (end == show) {
        view->setGraph(graph.get());
        view->graphicsView()->resize(400, 300);
        view->graphicsView()->show();
    } else if (end == drop) {
        view->prepare(nullptr, DataSet(), QSize());
    }
    if (end != read)
        QVERIFY(!view->readingAhead()); // at once: nothing of it is left to wait for
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(!view->readingAhead());

    // The read's own end, after a cancel, a drop or a wait, says nothing more.
    color->setAllNodeValue(Color(255, 0, 0));
    QTRY_COMPARE(view->snapshotReadsBegun(), begun ? 1u : 0u);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(done.count(), 1);
}

// The frame covers the whole viewport when its background is opaque: the viewport's fill and the
// window behind it would be painted for nothing. A translucent background needs what lies under.
void NodeLinkDiagramTest::opaqueBackground_nothingIsPaintedUnderTheFrame()
{
    QWidget* viewport = _view->graphicsView()->viewport();
    QVERIFY(viewport->testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(!viewport->autoFillBackground());
    DataSet state = camera();
    state.set(NodeLinkDiagram::backgroundColorKey, Color(0, 0, 255));
    _view->setState(state);
    QVERIFY(viewport->testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(near(viewport->grab().toImage().pixelColor(0, 0), Qt::blue));
    QVERIFY(near(viewport->grab().toImage().pixelColor(399, 299), Qt::blue));

    state.set(NodeLinkDiagram::backgroundColorKey, Color(0, 0, 255, 128));
    _view->setState(state);
    QVERIFY(!viewport->testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(viewport->autoFillBackground());
}

namespace {

// On a 400 x 300 view at 10 pixels a unit, discs of 20 pixels: a (80, 150), b (200, 150),
// c (320, 150), d (200, 50). Black a->b (alone), b->c twice, b->d and d->b, a loop on c.
struct Multigraph {
    GraphFixtures::GraphPtr graph{Graph::newGraph()};
    node a, b, c, d;
    edge ab, bc1, bc2, bd, db, loop;

    explicit Multigraph(bool directed)
    {
        graph->setDirected(directed);
        a = GraphFixtures::addNode(graph.get(), -12, 0, Color(255, 0, 0));
        b = GraphFixtures::addNode(graph.get(), 0, 0, Color(0, 160, 0));
        c = GraphFixtures::addNode(graph.get(), 12, 0, Color(0, 0, 255));
        d = GraphFixtures::addNode(graph.get(), 0, 10, Color(200, 0, 200));
        ab = GraphFixtures::addEdge(graph.get(), a, b);
        bc1 = GraphFixtures::addEdge(graph.get(), b, c);
        bc2 = GraphFixtures::addEdge(graph.get(), b, c);
        bd = GraphFixtures::addEdge(graph.get(), b, d);
        db = GraphFixtures::addEdge(graph.get(), d, b);
        loop = GraphFixtures::addEdge(graph.get(), c, c);
    }
};

// Pixels of the edges' black in area, those within outside of centre left out.
int blackPixels(const QImage& image, const QRect& area, double outside = 0, QPointF centre = QPointF())
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (outside > 0 && std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) <= outside)
                continue;
            // Black to grey (a thin line's antialiased pixels), not the discs' colours.
            const QColor p = image.pixelColor(x, y);
            count += p.red() < 180 && std::abs(p.red() - p.green()) < 30 && std::abs(p.green() - p.blue()) < 30;
        }
    }
    return count;
}

} // namespace

void NodeLinkDiagramTest::directedMultigraphShowsArrowsLoopsAndCurves_data()
{
    QTest::addColumn<bool>("directed");
    QTest::addColumn<double>("nodeScale");
    QTest::newRow("directed") << true << 1.0;
    QTest::newRow("directed, nodes twice as large") << true << 2.0;
    QTest::newRow("undirected") << false << 1.0;
}

void NodeLinkDiagramTest::directedMultigraphShowsArrowsLoopsAndCurves()
{
    QFETCH(bool, directed);
    QFETCH(double, nodeScale);
    Multigraph g(directed);
    DataSet state = camera();
    state.set(NodeLinkDiagram::nodeScaleKey, nodeScale);
    _view->setGraph(g.graph.get());
    _view->setState(state);
    const QImage image = frame();
    const double r = 10 * nodeScale;
    const QString name = QStringLiteral("nodelink-%1%2.png").arg(directed ? "directed" : "undirected").arg(nodeScale == 1 ? "" : "-scaled");
    QVERIFY(QDir().mkpath(QStringLiteral(KORVO_BINARY_DIR "/docs")));
    QVERIFY(image.save(QStringLiteral(KORVO_BINARY_DIR "/docs/") + name));

    // a->b: a straight line along y = 150; an arrowhead (wider than the line) just outside b's
    // disc, none at a's.
    QVERIFY(blackPixels(image, QRect(130, 149, 10, 2)) > 0);
    const int arrowAtB = blackPixels(image, QRect(int(200 - r - 1.2 * r), 145, int(1.2 * r), 3))
                         + blackPixels(image, QRect(int(200 - r - 1.2 * r), 153, int(1.2 * r), 3));
    const int arrowAtA = blackPixels(image, QRect(int(80 + r), 145, int(1.2 * r), 3))
                         + blackPixels(image, QRect(int(80 + r), 153, int(1.2 * r), 3));
    QCOMPARE(arrowAtA, 0);
    if (directed)
        QVERIFY2(arrowAtB > 4 * nodeScale, qPrintable(QString::number(arrowAtB)));
    else
        QCOMPARE(arrowAtB, 0);
    // The arrowhead grows with the node scale.
    if (directed && nodeScale > 1)
        QVERIFY(blackPixels(image, QRect(int(200 - r - 1.2 * r), 140, int(1.2 * r), 3)) > 0);

    // b->c twice: two curves, one on each side of the straight line, which itself is not drawn.
    const int above = blackPixels(image, QRect(255, 125, 10, 20)), below = blackPixels(image, QRect(255, 156, 10, 20));
    QVERIFY2(above > 0 && below > 0, qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));
    QCOMPARE(blackPixels(image, QRect(255, 148, 10, 5)), 0);

    // b->d and d->b: curves on both sides of the vertical line between them, nothing on it.
    QVERIFY(blackPixels(image, QRect(180, 95, 18, 10)) > 0);
    QVERIFY(blackPixels(image, QRect(203, 95, 18, 10)) > 0);
    QCOMPARE(blackPixels(image, QRect(198, 95, 5, 10)), 0);

    // The loop on c: black pixels beside c's disc, up and to the right of it.
    const int loop = blackPixels(image, QRect(320, 100, 60, 50), r + 1.5, QPointF(320, 150));
    QVERIFY2(loop > int(10 * nodeScale), qPrintable(QString::number(loop)));
    QCOMPARE(blackPixels(image, QRect(322, 162, 30, 25), r + 1.5, QPointF(320, 150)), 0);

    if (directed && nodeScale == 1) {
        // The picture in host/README.md.
        QVERIFY(image.save(QStringLiteral(KORVO_BINARY_DIR "/docs/nodelink-multigraph.png")));
    }
}

// Clicks find the curve, the loop or the arrowhead under the pointer, as drawn.
void NodeLinkDiagramTest::multigraphHitTestsFollowCurvesAndLoops()
{
    Multigraph g(true);
    _view->setGraph(g.graph.get());
    _view->setState(camera());
    QVERIFY(_view->graph() == g.graph.get());
    // The apexes of the two b->c curves, 15 pixels either side of the line (a quarter of the
    // length between them).
    const edge upper = _view->edgeAt(QPointF(260, 135)), lower = _view->edgeAt(QPointF(260, 165));
    QVERIFY(upper.isValid() && lower.isValid());
    QVERIFY(upper != lower);
    QVERIFY((upper == g.bc1 && lower == g.bc2) || (upper == g.bc2 && lower == g.bc1));
    QVERIFY(!_view->edgeAt(QPointF(260, 150)).isValid());
    // b->d and d->b: the one on each side.
    const edge left = _view->edgeAt(QPointF(187.5, 100)), right = _view->edgeAt(QPointF(212.5, 100));
    QVERIFY(left.isValid() && right.isValid() && left != right);
    QVERIFY((left == g.bd && right == g.db) || (left == g.db && right == g.bd));
    // The loop's far side, and the arrowhead's wing beside b's disc.
    const double away = (10 + 3.5) / std::sqrt(2.0);
    QCOMPARE(_view->edgeAt(QPointF(320 + away + 7 / std::sqrt(2.0), 150 - away - 7 / std::sqrt(2.0))), g.loop);
    // 4.5 pixels off the line: inside the arrowhead (12 long, 12 wide at its base), beyond the
    // line's 3 pixels of tolerance.
    QCOMPARE(_view->edgeAt(QPointF(179, 145.5)), g.ab);
    QVERIFY(!_view->edgeAt(QPointF(101, 145.5)).isValid());
    // The selection shows the curve chosen in the selection colour, the other one stays black.
    GraphFixtures::addEdge(g.graph.get(), g.a, g.a); // another change on the way: the loop count
    g.graph->getProperty<BooleanProperty>("selection")->setEdgeValue(upper, true);
    QTRY_VERIFY(near(frame().pixelColor(260, 135), QColor(255, 140, 0), 60));
    QVERIFY(blackPixels(frame(), QRect(255, 160, 10, 10)) > 0);
}

void NodeLinkDiagramTest::panByWholePixelsGivesTheCompleteFrame_data()
{
    QTest::addColumn<int>("longEdges");
    QTest::addColumn<bool>("multigraph");
    QTest::addColumn<bool>("labels");
    QTest::addColumn<bool>("shifted");
    QTest::newRow("antialiased lines") << 0 << false << false << true;
    QTest::newRow("a mass of lines, aliased, in bands") << 4000 << false << false << true;
    // Enough lines crossing the strips that these are gathered on all threads.
    QTest::newRow("strips crossed by tens of thousands of lines") << 60000 << false << false << true;
    QTest::newRow("directed multigraph") << 0 << true << false << true;
    QTest::newRow("labels: drawn whole") << 0 << false << true << false;
}

// A pan by whole pixels moves the last frame and draws what it uncovers: the same pixels as the
// frame drawn whole (edges of one colour, so that which is on top where they cross does not
// matter).
void NodeLinkDiagramTest::panByWholePixelsGivesTheCompleteFrame()
{
    QFETCH(int, longEdges);
    QFETCH(bool, multigraph);
    QFETCH(bool, labels);
    QFETCH(bool, shifted);
    GraphFixtures::GraphPtr graph(GraphFixtures::scattered(900, 3, 3));
    graph->setDirected(multigraph);
    QRandomGenerator random(5);
    const std::vector<node> nodes = graph->nodes();
    for (int i = 0; i < longEdges; ++i)
        graph->addEdge(nodes[random.bounded(900u)], nodes[random.bounded(900u)]);
    if (multigraph) {
        const std::vector<edge> edges = graph->edges();
        for (std::size_t k = 0; k < edges.size(); k += 4) {
            const auto [s, t] = graph->ends(edges[k]);
            graph->addEdge(k % 8 ? t : s, k % 8 ? s : t);
        }
        for (std::size_t k = 0; k < nodes.size(); k += 20)
            graph->addEdge(nodes[k], nodes[k]);
    }
    if (labels)
        graph->getProperty<StringProperty>("label")->setNodeValue(nodes[450], "middle");
    // Every frame on this thread, however long it takes on a busy machine: a frame drawn in the
    // background would leave the one before standing in.
    _view->setBackgroundFrameThreshold(1e12);
    _view->setGraph(graph.get());
    _view->setState(DataSet());
    _view->setCamera(_view->cameraCenter(), _view->cameraZoom() * 2);
    frame();
    QVERIFY(!_view->lastFrameShifted());
    for (const QPointF step : {QPointF(7, -5), QPointF(-3, 0), QPointF(0, 11)})
        _view->panBy(step);
    const QImage moved = frame();
    QCOMPARE(_view->lastFrameShifted(), shifted);
    _view->draw();
    const QImage whole = frame();
    QVERIFY(!_view->lastFrameShifted());
    int differing = 0, drawn = 0;
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            const QColor a = moved.pixelColor(x, y), b = whole.pixelColor(x, y);
            differing += !near(a, b, 8);
            // The uncovered strips (the frame moved 4 pixels right and 6 up) hold shapes.
            drawn += (x < 4 || y >= whole.height() - 6) && b != white;
        }
    }
    QVERIFY2(drawn > 20, qPrintable(QString::number(drawn)));
    QVERIFY2(differing <= whole.width() * whole.height() / 2000, qPrintable(QString::number(differing)));
}

// While dragging, a moved frame whose strips took longer than the budget is followed by the
// last frame displaced (cheap), and the complete one comes when the drag ends.
void NodeLinkDiagramTest::slowStripsGiveWayWhileDragging()
{
    // Just off the right edge: [405, 425] after one step of 10 pixels, [395, 415] after two.
    GraphFixtures::addNode(_triangle->graph.get(), 22.5, 0, Color(255, 0, 255));
    _view->setInteractiveFrameBudget(0);
    frame();
    _view->beginInteraction();
    _view->panBy(QPointF(-10, 0));
    QVERIFY(near(frame().pixelColor(190, 150), Qt::red));
    QVERIFY(_view->lastFrameShifted()); // strips not timed yet at this zoom
    _view->panBy(QPointF(-10, 0));
    QImage image = frame();
    QVERIFY(near(image.pixelColor(180, 150), Qt::red));
    QVERIFY(near(image.pixelColor(397, 150), white));
    _view->endInteraction();
    image = frame();
    QVERIFY(near(image.pixelColor(397, 150), Qt::magenta));
    QVERIFY(_view->lastFrameShifted());
}

void NodeLinkDiagramTest::farCamerasDrawAndComeBack_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QColor>("middle"); // invalid: not looked at
    // At the zoom of the frame before, as a pan: a shift of more pixels than an int holds.
    QTest::newRow("far across the graph") << 1e300 << -1e300 << 10.0 << white;
    QTest::newRow("a few billion pixels away") << 3e8 << 0.0 << 10.0 << white;
    QTest::newRow("largest zoom, on a node") << 10.0 << 0.0 << 1e300 << QColor(Qt::green);
    QTest::newRow("largest zoom, off every node") << 5.0 << 5.0 << 1e300 << QColor();
    QTest::newRow("smallest zoom") << 0.0 << 0.0 << 1e-300 << QColor();
}

// A camera anywhere, however far or close, gives a frame; coming back gives the frame of before.
void NodeLinkDiagramTest::farCamerasDrawAndComeBack()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, zoom);
    QFETCH(QColor, middle);
    GraphFixtures::addEdge(_triangle->graph.get(), _triangle->b, _triangle->b); // a loop, and curves
    GraphFixtures::addEdge(_triangle->graph.get(), _triangle->b, _triangle->a);
    _triangle->graph->setDirected(true);
    const QImage before = frame();
    QVERIFY(near(before.pixelColor(200, 150), Qt::red));
    _view->setCamera(QPointF(x, y), zoom);
    QCOMPARE(_view->cameraZoom(), std::clamp(zoom, 1e-12, 1e12));
    const QImage far = frame();
    QCOMPARE(far.size(), before.size());
    QVERIFY(!_view->lastFrameShifted());
    if (middle.isValid())
        QVERIFY(near(far.pixelColor(200, 150), middle));
    _view->setCamera(QPointF(0, 0), 10);
    QVERIFY(frame() == before);
}

QTEST_MAIN(NodeLinkDiagramTest)
#include "tst_nodelinkdiagram.moc"
