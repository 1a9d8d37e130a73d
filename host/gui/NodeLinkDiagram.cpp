#include "NodeLinkDiagram.h"

#include "Graph.h"
#include "NodeLinkRenderer.h"
#include "NodeLinkSnapshot.h"
#include "NodeLinkStrips.h"

#include <QApplication>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QResizeEvent>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace kvo {

const char* const NodeLinkDiagram::viewName = "NodeLinkDiagram";
const char* const NodeLinkDiagram::cameraCenterXKey = "cameraCenterX";
const char* const NodeLinkDiagram::cameraCenterYKey = "cameraCenterY";
const char* const NodeLinkDiagram::cameraZoomKey = "cameraZoom";
const char* const NodeLinkDiagram::showLabelsKey = "showLabels";
const char* const NodeLinkDiagram::showEdgesKey = "showEdges";
const char* const NodeLinkDiagram::nodeScaleKey = "nodeScale";
const char* const NodeLinkDiagram::backgroundColorKey = "backgroundColor";
const char* const NodeLinkDiagram::selectionColorKey = "selectionColor";

namespace {

// The camera counts as resting after this long without moving.
const int restMs = 150;
const double fitMargin = 0.05;
const double minZoom = 1e-12, maxZoom = 1e12;
const double hitTolerance = 2;
const double edgeHitTolerance = 3;
const QSize defaultViewportSize(640, 480);
// How long a frame drawn ahead waits before the frame thread takes it.
const int prepareDelayMs = 50;

// The readers warn only for setState(); a state read ahead (prepare()) is read again there.
template <typename T>
bool readKey(const DataSet& state, const char* key, T& value, const char* typeName, bool warn = true)
{
    if (!state.exists(key))
        return false;
    T read;
    if (state.get(key, read)) {
        value = read;
        return true;
    }
    std::string text;
    state.get(key, text);
    if (warn)
        qWarning("NodeLinkDiagram::setState: %s \"%s\" is not a %s; the default is used", key, text.c_str(), typeName);
    return false;
}

std::optional<double> readNumber(const DataSet& state, const char* key, bool positive, bool warn = true)
{
    double value = 0;
    if (!readKey(state, key, value, "number", warn))
        return std::nullopt;
    if (!std::isfinite(value) || (positive && value <= 0)) {
        if (warn)
            qWarning("NodeLinkDiagram::setState: %s %g is out of range; the default is used", key, value);
        return std::nullopt;
    }
    return value;
}

bool readColor(const DataSet& state, const char* key, QColor& color, bool warn = true)
{
    Color value;
    if (!readKey(state, key, value, "colour", warn))
        return false;
    color = QColor(value.r, value.g, value.b, value.a);
    return true;
}

NodeLinkStyle readStyle(const DataSet& state, bool warn)
{
    NodeLinkStyle style;
    readKey(state, NodeLinkDiagram::showLabelsKey, style.showLabels, "boolean", warn);
    readKey(state, NodeLinkDiagram::showEdgesKey, style.showEdges, "boolean", warn);
    if (const std::optional<double> scale = readNumber(state, NodeLinkDiagram::nodeScaleKey, true, warn))
        style.nodeScale = *scale;
    readColor(state, NodeLinkDiagram::backgroundColorKey, style.background, warn);
    readColor(state, NodeLinkDiagram::selectionColorKey, style.selection, warn);
    return style;
}

// The whole graph in the viewport, with a margin.
NodeLinkCamera fitCamera(const NodeLinkSnapshot& snapshot, double nodeScale, const QSizeF& size)
{
    NodeLinkCamera fit;
    const GraphBox& bounds = snapshot.bounds();
    if (bounds.isEmpty())
        return fit;
    const double radius = double(snapshot.maxSize()) * nodeScale / 2;
    // A lone node or a single row still gets room around it.
    const double minExtent = 4 * 2 * radius;
    double w = bounds.x1 - bounds.x0 + 2 * radius, h = bounds.y1 - bounds.y0 + 2 * radius;
    w = std::max(w, minExtent);
    h = std::max(h, minExtent);
    fit.centerX = (bounds.x0 + bounds.x1) / 2;
    fit.centerY = (bounds.y0 + bounds.y1) / 2;
    if (w <= 0 && h <= 0)
        return fit;
    const double zx = w > 0 ? size.width() * (1 - 2 * fitMargin) / w : maxZoom;
    const double zy = h > 0 ? size.height() * (1 - 2 * fitMargin) / h : maxZoom;
    fit.zoom = std::clamp(std::min(zx, zy), minZoom, maxZoom);
    return fit;
}

double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    double t = length2 > 0 ? QPointF::dotProduct(p - a, ab) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF closest = a + t * ab;
    return std::hypot(p.x() - closest.x(), p.y() - closest.y());
}

bool insideTriangle(const QPointF& p, const QPointF& a, const QPointF& b, const QPointF& c)
{
    const auto side = [&p](const QPointF& u, const QPointF& v) {
        return (v.x() - u.x()) * (p.y() - u.y()) - (v.y() - u.y()) * (p.x() - u.x());
    };
    const double ab = side(a, b), bc = side(b, c), ca = side(c, a);
    return (ab >= 0 && bc >= 0 && ca >= 0) || (ab <= 0 && bc <= 0 && ca <= 0);
}

// Snapshots of the graphs that views show, by graph and content: every view that shows a graph
// as it is shares one snapshot (a study shows one graph in many views). Only views hold them;
// the table forgets a snapshot once no view does. GUI thread only.
class SharedSnapshots {
public:
    static std::shared_ptr<const NodeLinkSnapshot> find(const Graph* graph, unsigned long long content)
    {
        for (const Entry& entry : entries()) {
            if (entry.graph == graph && entry.content == content) {
                if (std::shared_ptr<const NodeLinkSnapshot> shared = entry.snapshot.lock())
                    return shared;
            }
        }
        return nullptr;
    }
    static void insert(const Graph* graph, unsigned long long content, const std::shared_ptr<const NodeLinkSnapshot>& snapshot)
    {
        std::vector<Entry>& all = entries();
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&](const Entry& e) {
                                     return e.snapshot.expired() || (e.graph == graph && e.content == content);
                                 }),
                  all.end());
        all.push_back({graph, content, snapshot});
    }

private:
    struct Entry {
        const Graph* graph;
        unsigned long long content; // Graph::contentId(): unique, so a graph at a reused address is not mistaken
        std::weak_ptr<const NodeLinkSnapshot> snapshot;
    };
    static std::vector<Entry>& entries()
    {
        static std::vector<Entry> all;
        return all;
    }
};

} // namespace

// Paints the whole graph; it is as large as the scene and lies under every embedded widget.
class NodeLinkItem : public QGraphicsItem {
public:
    explicit NodeLinkItem(NodeLinkDiagram* diagram) : _diagram(diagram)
    {
        setZValue(-1);
        setAcceptedMouseButtons(Qt::NoButton);
    }

    QRectF boundingRect() const override { return QRectF(QPointF(), _size); }
    void setSize(const QSizeF& size)
    {
        if (size == _size)
            return;
        prepareGeometryChange();
        _size = size;
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget* widget) override;
    void shown();
    void hidden();

private:
    NodeLinkDiagram* _diagram;
    QSizeF _size;
};

namespace {

class NodeLinkGraphicsView : public QGraphicsView {
public:
    explicit NodeLinkGraphicsView(NodeLinkDiagram* diagram) : _item(new NodeLinkItem(diagram))
    {
        setObjectName(QStringLiteral("NodeLinkDiagram"));
        setScene(new QGraphicsScene(this));
        scene()->addItem(_item);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setTransformationAnchor(QGraphicsView::NoAnchor);
        setResizeAnchor(QGraphicsView::NoAnchor);
        setOptimizationFlag(QGraphicsView::DontAdjustForAntialiasing);
        syncSceneRect();
    }

    NodeLinkItem* item() const { return _item; }

    // An opaque frame covers every pixel of the viewport: neither the viewport's own fill nor
    // the widgets behind it need painting first (each is a full window's worth of writes).
    void setBackground(const QColor& color)
    {
        setBackgroundBrush(color);
        const bool opaque = color.alpha() == 255;
        viewport()->setAutoFillBackground(!opaque);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    }

protected:
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            syncSceneRect();
        return QGraphicsView::viewportEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QGraphicsView::resizeEvent(event);
        syncSceneRect();
    }
    void showEvent(QShowEvent* event) override
    {
        _item->shown();
        QGraphicsView::showEvent(event);
    }
    // A study keeps many views, most of them hidden: their frames are not kept.
    void hideEvent(QHideEvent* event) override
    {
        _item->hidden();
        QGraphicsView::hideEvent(event);
    }

    // The graph's item paints every pixel of the viewport; with an opaque background it copies
    // its frame over them, so that filling them first is wasted (a frame's worth of writes).
    void drawBackground(QPainter* painter, const QRectF& rect) override
    {
        const QBrush brush = backgroundBrush();
        if (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255)
            return;
        QGraphicsView::drawBackground(painter, rect);
    }

private:
    // The scene is the viewport: embedded widgets keep viewport positions.
    void syncSceneRect()
    {
        const QRectF rect(QPointF(), QSizeF(viewport()->size()));
        if (scene()->sceneRect() != rect)
            scene()->setSceneRect(rect);
        _item->setSize(rect.size());
    }

    NodeLinkItem* _item;
};

} // namespace

namespace {
QThreadPool& frameThread();

// Node-link views on screen (GUI thread only).
std::vector<const NodeLinkDiagram*>& shownDiagrams()
{
    static std::vector<const NodeLinkDiagram*> shown;
    return shown;
}

bool showsRootOf(const Graph* graph)
{
    const Graph* root = graph->getRoot();
    for (const NodeLinkDiagram* view : shownDiagrams()) {
        if (view->graph() && view->graph()->getRoot() == root)
            return true;
    }
    return false;
}
} // namespace

struct NodeLinkDiagram::Private {
    explicit Private(NodeLinkDiagram* diagram) : q(diagram) {}

    NodeLinkDiagram* q;
    NodeLinkGraphicsView* widget() const { return static_cast<NodeLinkGraphicsView*>(q->graphicsView()); }
    void updateItem() const
    {
        if (NodeLinkGraphicsView* view = widget())
            view->item()->update();
    }
    QSizeF viewportSize() const
    {
        const NodeLinkGraphicsView* view = widget();
        return view ? QSizeF(view->viewport()->size()) : QSizeF(defaultViewportSize);
    }

    void ensureSnapshot();
    // For hit tests, which need positions and sizes only: a selection just made is read by
    // the next frame, not by the click after it.
    void ensureGeometry()
    {
        if (snapshotDirty || !snapshot->geometryCurrent(q->graph()))
            ensureSnapshot();
    }
    NodeLinkCamera fittedCamera();
    NodeLinkCamera currentCamera();
    void moveCamera(NodeLinkCamera camera);
    void paint(QPainter* painter, QWidget* widget, const QSizeF& size);

    // Never null; shared with the other views that show the same graph as it is.
    std::shared_ptr<const NodeLinkSnapshot> snapshot = std::make_shared<const NodeLinkSnapshot>();
    bool snapshotDirty = true;
    bool readAnew = false; // draw(): read the graph rather than take a shared snapshot
    const Graph* snapshotGraph = nullptr;
    unsigned long long snapshotContent = 0;
    // What the view showed first since it was shown, and of which content: a question changes
    // the graph (a selection) and then returns it to its restore point, which is what the
    // hidden view keeps and what the next view of that graph finds.
    std::shared_ptr<const NodeLinkSnapshot> shownSnapshot;
    unsigned long long shownContent = 0;
    bool captureShown = false;
    NodeLinkRenderer renderer;
    NodeLinkStyle style;

    std::optional<double> stateCenterX, stateCenterY, stateZoom;
    bool cameraMoved = false;
    NodeLinkCamera camera;

    bool interacting = false;
    bool restFrameDue = false;
    double budgetMs = 10;
    QBasicTimer restTimer;
    double lastRenderMs = 0;

    QImage frame;
    NodeLinkCamera frameCamera;
    quint64 frameVersion = 0;
    bool frameAnnounced = true; // drawn() was emitted for the frame
    NodeLinkRenderer::Stats stats;

    // Complete frames expected to take longer than this are drawn on the frame thread: with the
    // read of what changed and the window's paint, a longer one would hold the window near 100 ms
    // on a loaded machine. A million nodes take 35 to 60 ms: drawn here whenever the last frame
    // came in under the mark, a node selected froze the window for one of them.
    double backgroundMs = 30;
    bool backgroundRunning = false;
    // The frame thread's results reach the view only while this lives.
    std::shared_ptr<char> alive = std::make_shared<char>();
    bool drawsInBackground() const;
    // A camera moved by whole pixels at the same zoom: the frame moves, and only what it
    // uncovers is drawn. False when that cannot give the complete frame.
    bool shiftFrame(const NodeLinkCamera& cam, qreal dpr);
    double lastShiftMs = 0, shiftZoom = 0;
    quint64 shiftVersion = 0;
    // The shapes near the strips a pan uncovers, kept between its frames: the rows' on the GUI
    // thread, the columns' on the strip thread.
    NodeLinkStripCache rowStrips, columnStrips;
    bool frameShifted = false;
    void startBackgroundFrame(const NodeLinkCamera& cam, const QSize& pixels, qreal dpr);
    quint64 contentVersion = 1;

    // The first frame of the view's next showing, drawn ahead on the frame thread (prepare()).
    // It stands for the complete frame when that showing's snapshot, camera, style and size
    // are the ones it was drawn with.
    struct PreparedFrame {
        // Null until read when no view held one: the frame thread reads it first, while nothing
        // changes the graph (changes and showings wait for the read or cancel it).
        std::shared_ptr<const NodeLinkSnapshot> snapshot;
        NodeLinkCamera camera;
        NodeLinkStyle style;
        QSize pixels;
        qreal dpr = 1;
        const Graph* readGraph = nullptr;
        unsigned long long readContent = 0;
        std::shared_ptr<NodeLinkSnapshot> readInto; // a copy of the view's snapshot, read() again
        std::optional<QSizeF> fitTo; // the camera is fitted to what is read, for this viewport
        enum ReadState { readPending, reading, readCancelled };
        std::atomic<int> readState{readPending};
        bool readDone = false; // under mutex; snapshot and camera are the GUI thread's then
        bool readSettled = false; // GUI thread only
        std::function<void()> readEnded; // GUI thread only: called once the read is settled
        // Until it is handed to the frame thread (GUI thread only).
        std::function<void()> draw;
        bool started = false;
        std::atomic<bool> dropped{false};
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false; // the fields below are the frame thread's until then
        QImage image;
        double ms = 0;
        NodeLinkRenderer::Stats stats;
    };
    std::shared_ptr<PreparedFrame> prepared;
    bool preparedArmed = false; // the view has been shown since prepare(): its next paint decides
    unsigned int preparedTaken = 0;
    unsigned int readsAheadTaken = 0;
    std::shared_ptr<std::atomic<unsigned int>> readsAheadBegun = std::make_shared<std::atomic<unsigned int>>(0);
    // Ends the read of a job's snapshot on the GUI thread's side: cancels it when the frame
    // thread has not begun it, else waits for it and files the snapshot for the other views.
    static void settleRead(PreparedFrame& job)
    {
        if (!job.readGraph || job.readSettled)
            return;
        job.readSettled = true;
        int state = PreparedFrame::readPending;
        if (job.readState.compare_exchange_strong(state, PreparedFrame::readCancelled) ||
            state == PreparedFrame::readCancelled) {
            job.dropped = true;
            job.draw = nullptr;
        } else {
            std::unique_lock<std::mutex> lock(job.mutex);
            job.finished.wait(lock, [&] { return job.readDone; });
            lock.unlock();
            SharedSnapshots::insert(job.readGraph, job.readContent, job.snapshot);
        }
        if (const std::function<void()> ended = std::exchange(job.readEnded, nullptr))
            ended();
    }
    void settlePrepared()
    {
        if (prepared && prepared->readGraph && !prepared->readSettled) {
            const std::shared_ptr<PreparedFrame> job = prepared;
            settleRead(*job);
            if (job->dropped)
                dropPrepared();
        }
    }
    static void startPrepared(PreparedFrame& job)
    {
        if (job.started || job.dropped)
            return;
        job.started = true;
        frameThread().start(std::move(job.draw));
        job.draw = nullptr;
    }
    void dropPrepared()
    {
        if (prepared) {
            // A read begun goes on: the graph's next change waits for it.
            int pending = PreparedFrame::readPending;
            prepared->readState.compare_exchange_strong(pending, PreparedFrame::readCancelled);
            prepared->dropped = true;
            prepared->draw = nullptr; // it holds the job
            // The view reads ahead no longer; it may be gone when the read is settled.
            if (const std::function<void()> ended = std::exchange(prepared->readEnded, nullptr))
                ended();
        }
        prepared.reset();
        preparedArmed = false;
    }
    // True when the prepared frame is now the view's frame; false otherwise, with wait set when
    // the paint is to wait for the one still being drawn.
    bool adoptPrepared(const NodeLinkCamera& cam, const QSize& pixels, qreal dpr, bool* wait);
    QRectF rubberBand;
    std::vector<std::uint32_t> candidates;
};

void NodeLinkDiagram::Private::ensureSnapshot()
{
    settlePrepared();
    const Graph* graph = q->graph();
    const unsigned long long content = graph ? graph->contentId() : 0;
    if (snapshotDirty || graph != snapshotGraph || content != snapshotContent) {
        std::shared_ptr<const NodeLinkSnapshot> next;
        if (graph && !readAnew)
            next = SharedSnapshots::find(graph, content);
        if (!next) {
            // Copy on write: the copy shares every array, and read() keeps those that did not change.
            auto fresh = std::make_shared<NodeLinkSnapshot>(*snapshot);
            fresh->read(graph);
            next = std::move(fresh);
            if (graph)
                SharedSnapshots::insert(graph, content, next);
        }
        if (next != snapshot)
            ++contentVersion;
        snapshot = std::move(next);
        snapshotGraph = graph;
        snapshotContent = content;
        snapshotDirty = false;
        readAnew = false;
    }
    if (captureShown) {
        shownSnapshot = snapshot;
        shownContent = snapshotContent;
        captureShown = false;
    }
}

NodeLinkCamera NodeLinkDiagram::Private::fittedCamera()
{
    ensureSnapshot();
    return fitCamera(*snapshot, style.nodeScale, viewportSize());
}

NodeLinkCamera NodeLinkDiagram::Private::currentCamera()
{
    if (cameraMoved)
        return camera;
    NodeLinkCamera result;
    if (!stateCenterX || !stateCenterY || !stateZoom)
        result = fittedCamera();
    result.centerX = stateCenterX.value_or(result.centerX);
    result.centerY = stateCenterY.value_or(result.centerY);
    result.zoom = stateZoom.value_or(result.zoom);
    return result;
}

void NodeLinkDiagram::Private::moveCamera(NodeLinkCamera next)
{
    if (!std::isfinite(next.centerX) || !std::isfinite(next.centerY) || !std::isfinite(next.zoom)) {
        qWarning("NodeLinkDiagram: camera (%g, %g) zoom %g refused", next.centerX, next.centerY, next.zoom);
        return;
    }
    next.zoom = std::clamp(next.zoom, minZoom, maxZoom);
    if (cameraMoved && next == camera)
        return;
    camera = next;
    cameraMoved = true;
    if (interacting)
        restTimer.start(restMs, q);
    updateItem();
    emit q->cameraChanged();
}

bool NodeLinkDiagram::Private::adoptPrepared(const NodeLinkCamera& cam, const QSize& pixels, qreal dpr, bool* wait)
{
    *wait = false;
    settlePrepared();
    const std::shared_ptr<PreparedFrame> job = prepared;
    if (!job || job->dropped || job->snapshot != snapshot || job->camera != cam || job->style != style || job->pixels != pixels || job->dpr != dpr) {
        dropPrepared();
        return false;
    }
    startPrepared(*job);
    std::unique_lock<std::mutex> lock(job->mutex);
    // A frame small enough to draw here is nearer done on the frame thread; a large one is
    // awaited as a background frame would be.
    if (!job->done && !drawsInBackground())
        job->finished.wait(lock, [&] { return job->done; });
    if (!job->done) {
        *wait = true;
        return false;
    }
    if (job->readGraph)
        ++readsAheadTaken;
    frame = job->image;
    frameShifted = false;
    frameCamera = cam;
    frameVersion = contentVersion;
    lastRenderMs = job->ms;
    stats = job->stats;
    restFrameDue = false;
    frameAnnounced = false;
    lock.unlock();
    dropPrepared();
    ++preparedTaken;
    return true;
}

void NodeLinkDiagram::Private::paint(QPainter* painter, QWidget* widget, const QSizeF& size)
{
    ensureSnapshot();
    const NodeLinkCamera cam = currentCamera();
    const qreal dpr = widget ? widget->devicePixelRatioF() : painter->device()->devicePixelRatioF();
    const QSize pixels = (size * dpr).toSize();
    if (pixels.isEmpty())
        return;
    if (prepared && preparedArmed) {
        bool wait = false;
        adoptPrepared(cam, pixels, dpr, &wait);
        if (wait) {
            // Its arrival paints again.
            painter->fillRect(QRectF(QPointF(), size), style.background);
            return;
        }
    }
    const bool frameFits = !frame.isNull() && frame.size() == pixels && frameVersion == contentVersion;
    if (frameFits && frameCamera != cam && shiftFrame(cam, dpr)) {
        frameCamera = cam;
        restFrameDue = false;
        frameAnnounced = false;
        frameShifted = true;
    }

    const bool complete = frameFits && frameCamera == cam && !restFrameDue;
    const bool moved = frameFits && frameCamera != cam && interacting && !restFrameDue && lastRenderMs > budgetMs;
    // Frames of graphs too large to draw between two events are drawn on another thread; the
    // last frame, moved and scaled, stands in meanwhile.
    const bool background = !complete && !moved && drawsInBackground();
    if (background)
        startBackgroundFrame(cam, pixels, dpr);
    if (moved || (background && !frame.isNull())) {
        // Too slow to redo at every step: move and scale the last frame until the camera rests.
        const double k = cam.zoom / frameCamera.zoom;
        const double halfW = size.width() / 2, halfH = size.height() / 2;
        painter->fillRect(QRectF(QPointF(), size), style.background);
        painter->save();
        painter->translate(halfW + (frameCamera.centerX - cam.centerX) * cam.zoom,
                           halfH - (frameCamera.centerY - cam.centerY) * cam.zoom);
        painter->scale(k, k);
        painter->translate(-halfW, -halfH);
        painter->drawImage(QPointF(), frame);
        painter->restore();
    } else if (background) {
        painter->fillRect(QRectF(QPointF(), size), style.background);
    } else {
        if (!complete) {
            QElapsedTimer timer;
            timer.start();
            if (frame.size() != pixels)
                frame = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            frame.setDevicePixelRatio(dpr);
            renderer.render(frame, *snapshot, cam, style);
            frameShifted = false;
            lastRenderMs = double(timer.nsecsElapsed()) / 1e6;
            stats = renderer.lastStats();
            frameCamera = cam;
            frameVersion = contentVersion;
            restFrameDue = false;
            frameAnnounced = false;
        }
        if (!frameAnnounced) {
            frameAnnounced = true;
            QMetaObject::invokeMethod(q, [diagram = q] { emit diagram->drawn(); }, Qt::QueuedConnection);
        }
        // An opaque frame replaces what lies under it: copied, not blended pixel by pixel.
        const bool opaque = style.background.alpha() == 255;
        const QPainter::CompositionMode mode = painter->compositionMode();
        if (opaque)
            painter->setCompositionMode(QPainter::CompositionMode_Source);
        painter->drawImage(QPointF(), frame);
        if (opaque)
            painter->setCompositionMode(mode);
    }

    if (!rubberBand.isEmpty()) {
        painter->setRenderHint(QPainter::Antialiasing, false);
        QColor fill = style.selection;
        fill.setAlpha(48);
        QPen pen(style.selection.darker(130), 1, Qt::DashLine);
        pen.setCosmetic(true);
        painter->setPen(pen);
        painter->setBrush(fill);
        painter->drawRect(rubberBand);
    }
}

namespace {

// One thread draws the frames of every view that draws in the background: one such frame at a
// time is what the cores can do anyway, and each drawing thread keeps its frame's buffers.
QThreadPool& frameThread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Large graphs whose first frame is about to be drawn: a guess from their size.
const std::size_t backgroundElements = 2000000;

} // namespace

namespace {

QThreadPool& stripThread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

bool NodeLinkDiagram::Private::shiftFrame(const NodeLinkCamera& cam, qreal dpr)
{
    // Labels go over the shapes and reach past the strips; a label shown or hidden as the count
    // on screen changes would need the whole frame anyway.
    if (cam.zoom != frameCamera.zoom || (style.showLabels && snapshot->hasLabels()))
        return false;
    // Strips drawn on the GUI thread must not freeze it either: once they took too long, frames
    // at this zoom of this content are drawn whole (on the frame thread when that is slow too).
    if (cam.zoom != shiftZoom || contentVersion != shiftVersion) {
        shiftZoom = cam.zoom;
        shiftVersion = contentVersion;
        lastShiftMs = 0;
    }
    if (lastShiftMs > backgroundMs)
        return false;
    // While dragging, strips slower than the budget give way to the last frame moved as it is;
    // the complete frame follows when the camera rests.
    if (interacting && !restFrameDue && lastShiftMs > budgetMs)
        return false;
    const double z = cam.zoom * dpr;
    const double fx = (frameCamera.centerX - cam.centerX) * z, fy = (cam.centerY - frameCamera.centerY) * z;
    if (!(std::abs(fx - std::round(fx)) < 1e-6 && std::abs(fy - std::round(fy)) < 1e-6))
        return false;
    const int w = frame.width(), h = frame.height();
    // Compared before the conversion: a jump far across the graph is beyond an int.
    if (!(std::abs(fx) * 4 <= w && std::abs(fy) * 4 <= h))
        return false;
    const int sx = int(std::round(fx)), sy = int(std::round(fy));

    QElapsedTimer timer;
    timer.start();
    uchar* bits = frame.bits();
    const qsizetype stride = frame.bytesPerLine();
    const std::size_t rowBytes = std::size_t(w - std::abs(sx)) * 4;
    const int from = std::max(-sx, 0) * 4, to = std::max(sx, 0) * 4;
    if (sy > 0) {
        for (int y = h - 1; y >= sy; --y)
            std::memmove(bits + y * stride + to, bits + (y - sy) * stride + from, rowBytes);
    } else {
        for (int y = 0; y < h + sy; ++y)
            std::memmove(bits + y * stride + to, bits + (y - sy) * stride + from, rowBytes);
    }
    // The strips uncovered, with the edges' detail of the whole frame: from the shapes kept for
    // the pan, else each as a frame of its own whose camera puts it in place.
    const auto drawStrip = [&, z](NodeLinkRenderer& renderer, NodeLinkStripCache& cache, int x0, int y0, int stripW,
                                  int stripH) {
        if (stripW <= 0 || stripH <= 0)
            return;
        QImage strip(stripW, stripH, QImage::Format_ARGB32_Premultiplied);
        strip.setDevicePixelRatio(dpr);
        if (!cache.render(strip, QPoint(x0, y0), QSize(w, h), *snapshot, contentVersion, cam, style, stats.antialiased)) {
            NodeLinkCamera part = cam;
            part.centerX = cam.centerX - (w / 2.0 - x0 - stripW / 2.0) / z;
            part.centerY = cam.centerY + (h / 2.0 - y0 - stripH / 2.0) / z;
            renderer.render(strip, *snapshot, part, style, stats.antialiased ? 1 : 0);
        }
        for (int y = 0; y < stripH; ++y)
            std::memcpy(bits + (y0 + y) * stride + x0 * 4, strip.constScanLine(y), std::size_t(stripW) * 4);
    };
    // The two strips cover apart pixels: the columns on another thread meanwhile.
    const int rowsLeft = h - std::abs(sy), rowsFrom = std::max(sy, 0);
    if (sx != 0 && sy != 0) {
        QSemaphore done;
        stripThread().start([&] {
            NodeLinkRenderer columns;
            drawStrip(columns, columnStrips, sx > 0 ? 0 : w + sx, rowsFrom, std::abs(sx), rowsLeft);
            done.release();
        });
        drawStrip(renderer, rowStrips, 0, sy > 0 ? 0 : h + sy, w, std::abs(sy));
        done.acquire();
    } else {
        drawStrip(renderer, rowStrips, 0, sy > 0 ? 0 : h + sy, w, std::abs(sy));
        drawStrip(renderer, columnStrips, sx > 0 ? 0 : w + sx, rowsFrom, std::abs(sx), rowsLeft);
    }
    // Most shifts draw from the shapes kept; now and then one gathers them anew. What a pan's
    // frames cost is what the budget weighs, not the odd one out.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    lastShiftMs = lastShiftMs > 0 ? 0.75 * lastShiftMs + 0.25 * ms : ms;
    return true;
}

bool NodeLinkDiagram::Private::drawsInBackground() const
{
    if (lastRenderMs > 0)
        return lastRenderMs > backgroundMs;
    return backgroundMs <= 0 || snapshot->nodeCount() + snapshot->edgeCount() >= backgroundElements;
}

void NodeLinkDiagram::Private::startBackgroundFrame(const NodeLinkCamera& cam, const QSize& pixels, qreal dpr)
{
    if (backgroundRunning)
        return; // the frame that arrives next paints again if it no longer fits
    backgroundRunning = true;
    const std::weak_ptr<char> token = alive;
    NodeLinkDiagram* diagram = q;
    const quint64 version = contentVersion;
    frameThread().start([token, diagram, snapshot = snapshot, cam, style = style, pixels, dpr, version] {
        QElapsedTimer timer;
        timer.start();
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        NodeLinkRenderer renderer;
        renderer.render(image, *snapshot, cam, style);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const NodeLinkRenderer::Stats stats = renderer.lastStats();
        QMetaObject::invokeMethod(qApp, [token, diagram, image, cam, version, ms, stats] {
            if (token.expired())
                return; // the view went first
            Private* d = diagram->d.get();
            d->backgroundRunning = false;
            QGraphicsView* widget = d->widget();
            if (!widget || widget->isHidden())
                return; // hidden views keep no frame
            d->frame = image;
            d->frameShifted = false;
            d->frameCamera = cam;
            d->frameVersion = version;
            d->lastRenderMs = ms;
            d->stats = stats;
            d->restFrameDue = false;
            d->frameAnnounced = false;
            d->updateItem();
        });
    });
}

void NodeLinkItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget* widget)
{
    _diagram->d->paint(painter, widget, _size);
}

void NodeLinkItem::shown()
{
    NodeLinkDiagram::Private* d = _diagram->d.get();
    std::vector<const NodeLinkDiagram*>& shown = shownDiagrams();
    if (std::find(shown.begin(), shown.end(), _diagram) == shown.end())
        shown.push_back(_diagram);
    // What is shown is read now, or by the read that has begun.
    d->settlePrepared();
    d->shownSnapshot.reset();
    d->captureShown = true;
    if (d->prepared)
        d->preparedArmed = true;
}

void NodeLinkItem::hidden()
{
    NodeLinkDiagram::Private* d = _diagram->d.get();
    std::vector<const NodeLinkDiagram*>& shown = shownDiagrams();
    shown.erase(std::remove(shown.begin(), shown.end(), _diagram), shown.end());
    d->frame = QImage();
    d->rowStrips.clear();
    d->columnStrips.clear();
    // Prepared for a showing that has passed unpainted; one prepared for the next showing stays.
    if (d->preparedArmed)
        d->dropPrepared();
    // A hidden view keeps only a snapshot of what its graph holds now, shared with the views
    // that show it; one of a content gone since (a selection undone) is released.
    const Graph* graph = _diagram->graph();
    const unsigned long long content = graph ? graph->contentId() : 0;
    if (graph && graph == d->snapshotGraph && content != d->snapshotContent) {
        if (d->shownSnapshot && d->shownContent == content) {
            d->snapshot = d->shownSnapshot;
            d->snapshotContent = content;
            ++d->contentVersion;
        } else if (std::shared_ptr<const NodeLinkSnapshot> shared = SharedSnapshots::find(graph, content)) {
            d->snapshot = shared;
            d->snapshotContent = content;
            ++d->contentVersion;
        } else {
            d->snapshot = std::make_shared<const NodeLinkSnapshot>();
            d->snapshotGraph = nullptr;
            d->snapshotDirty = true;
        }
    }
    d->shownSnapshot.reset();
    d->captureShown = false;
}

NodeLinkDiagram::NodeLinkDiagram(const PluginContext* context)
    : View(context), d(std::make_unique<Private>(this))
{
}

NodeLinkDiagram::~NodeLinkDiagram()
{
    std::vector<const NodeLinkDiagram*>& shown = shownDiagrams();
    shown.erase(std::remove(shown.begin(), shown.end(), this), shown.end());
    d->dropPrepared();
    // The item paints from d: the widget goes first.
    delete graphicsView();
}

std::string NodeLinkDiagram::name() const
{
    return viewName;
}

std::string NodeLinkDiagram::info() const
{
    return "Node-link diagram: nodes as discs, edges as lines";
}

std::string NodeLinkDiagram::release() const
{
    return "1.0";
}

QGraphicsView* NodeLinkDiagram::createWidget()
{
    auto* view = new NodeLinkGraphicsView(this);
    view->setBackground(d->style.background);
    return view;
}

void NodeLinkDiagram::setGraph(Graph* graph)
{
    // Another graph is framed anew (by the state's camera or by fitting it).
    const bool other = graph != this->graph();
    View::setGraph(graph);
    if (other)
        d->cameraMoved = false;
}

void NodeLinkDiagram::graphChanged(Graph* graph)
{
    // The same graph again, unchanged since it was read, keeps its snapshot: showing a view
    // anew (a new question) must not read a large graph again. A graph that went away may
    // be followed by another at the same address, so that one is read anew.
    if (!graph || graph != d->snapshotGraph)
        d->snapshotDirty = true;
    d->updateItem();
}

void NodeLinkDiagram::graphModified()
{
    // The graph's change count tells the next paint whether to read it again.
    d->updateItem();
}

void NodeLinkDiagram::setState(const DataSet& state)
{
    View::setState(state);
    const NodeLinkStyle style = readStyle(state, true);
    d->style = style;
    if (NodeLinkGraphicsView* view = d->widget())
        view->setBackground(style.background);

    d->stateCenterX = readNumber(state, cameraCenterXKey, false);
    d->stateCenterY = readNumber(state, cameraCenterYKey, false);
    d->stateZoom = readNumber(state, cameraZoomKey, true);
    d->cameraMoved = false;
    d->interacting = false;
    d->restTimer.stop();
    ++d->contentVersion;
    d->updateItem();
    emit cameraChanged();
}

DataSet NodeLinkDiagram::state() const
{
    DataSet result = View::state();
    const NodeLinkCamera cam = d->currentCamera();
    if (d->cameraMoved || !d->stateCenterX)
        result.set(cameraCenterXKey, cam.centerX);
    if (d->cameraMoved || !d->stateCenterY)
        result.set(cameraCenterYKey, cam.centerY);
    if (d->cameraMoved || !d->stateZoom)
        result.set(cameraZoomKey, cam.zoom);
    return result;
}

std::vector<std::string> NodeLinkDiagram::stateKeys() const
{
    return {cameraCenterXKey, cameraCenterYKey, cameraZoomKey, showLabelsKey,
            showEdgesKey,     nodeScaleKey,     backgroundColorKey, selectionColorKey};
}

bool NodeLinkDiagram::acceptsStateValue(const DataSet& state, const std::string& key, std::string* allowed) const
{
    if (!View::acceptsStateValue(state, key, allowed))
        return false;
    // The readers of setState(), without their warnings.
    const auto answer = [&](bool ok, const char* what) {
        if (!ok && allowed)
            *allowed = what;
        return ok;
    };
    if (key == showLabelsKey || key == showEdgesKey) {
        bool value;
        return answer(state.get(key, value), "true or false");
    }
    if (key == backgroundColorKey || key == selectionColorKey) {
        Color value;
        return answer(state.get(key, value), "a colour, #rrggbb or #rrggbbaa");
    }
    double value = 0;
    const bool number = state.get(key, value) && std::isfinite(value);
    if (key == nodeScaleKey || key == cameraZoomKey)
        return answer(number && value > 0, "a number above 0");
    return answer(number, "a number");
}

void NodeLinkDiagram::draw()
{
    d->snapshotDirty = true;
    d->readAnew = true;
    ++d->contentVersion;
    d->updateItem();
}

void NodeLinkDiagram::prepare(Graph* graph, const DataSet& state, const QSize& viewportSize)
{
    d->dropPrepared();
    QGraphicsView* widget = graphicsView();
    if (!graph || !widget || viewportSize.isEmpty())
        return;
    // A hidden widget takes the size it will be shown at, so that the frame fits its first showing.
    if (widget->isHidden() && widget->size() != viewportSize)
        widget->resize(viewportSize);

    // The snapshot that showing will take: the one this view or another holds of the graph as
    // it is, else read now and kept by the prepared frame until then.
    const unsigned long long content = graph->contentId();
    std::shared_ptr<const NodeLinkSnapshot> snapshot;
    if (graph == d->snapshotGraph && content == d->snapshotContent && !d->snapshotDirty)
        snapshot = d->snapshot;
    else
        snapshot = SharedSnapshots::find(graph, content);
    auto job = std::make_shared<Private::PreparedFrame>();
    if (!snapshot) {
        auto fresh = graph == d->snapshotGraph ? std::make_shared<NodeLinkSnapshot>(*d->snapshot)
                                               : std::make_shared<NodeLinkSnapshot>();
        // On screen, the graph may change at any time (a click): read here. Hidden, it is read
        // on the frame thread, and whatever changes it first waits for that read or cancels it.
        if (showsRootOf(graph)) {
            fresh->read(graph);
            SharedSnapshots::insert(graph, content, fresh);
            snapshot = std::move(fresh);
        } else {
            job->readGraph = graph;
            job->readContent = content;
            job->readInto = std::move(fresh);
            const std::weak_ptr<Private::PreparedFrame> reader = job;
            graph->beforeNextChange([reader] {
                if (const std::shared_ptr<Private::PreparedFrame> job = reader.lock())
                    Private::settleRead(*job);
            });
            // Told from the event loop: a change of the graph may have settled it.
            job->readEnded = [this] {
                QMetaObject::invokeMethod(this, &View::readAheadDone, Qt::QueuedConnection);
            };
        }
    }
    job->snapshot = snapshot;
    job->style = readStyle(state, false);
    // The camera setState() gives when the graph is shown anew: the state's, else fitted.
    const QSizeF size(viewportSize);
    const std::optional<double> cx = readNumber(state, cameraCenterXKey, false, false);
    const std::optional<double> cy = readNumber(state, cameraCenterYKey, false, false);
    const std::optional<double> zoom = readNumber(state, cameraZoomKey, true, false);
    NodeLinkCamera cam;
    if (!cx || !cy || !zoom) {
        if (snapshot)
            cam = fitCamera(*snapshot, job->style.nodeScale, size);
        else
            job->fitTo = size;
    }
    cam.centerX = cx.value_or(cam.centerX);
    cam.centerY = cy.value_or(cam.centerY);
    cam.zoom = zoom.value_or(cam.zoom);
    job->camera = cam;
    job->dpr = widget->viewport()->devicePixelRatioF();
    job->pixels = (size * job->dpr).toSize();
    d->prepared = job;
    // Shown now, the view is prepared for its next showing; hidden, for its first.
    d->preparedArmed = false;

    const std::weak_ptr<char> token = d->alive;
    NodeLinkDiagram* diagram = this;
    const auto draw = [job, token, diagram, begun = d->readsAheadBegun, cx, cy, zoom] {
        if (job->readGraph) {
            int pending = Private::PreparedFrame::readPending;
            if (!job->readState.compare_exchange_strong(pending, Private::PreparedFrame::reading))
                return; // cancelled
            ++*begun;
            job->readInto->read(job->readGraph);
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                job->snapshot = job->readInto;
                job->readInto.reset();
                if (job->fitTo) {
                    const NodeLinkCamera fitted = fitCamera(*job->snapshot, job->style.nodeScale, *job->fitTo);
                    job->camera.centerX = cx.value_or(fitted.centerX);
                    job->camera.centerY = cy.value_or(fitted.centerY);
                    job->camera.zoom = zoom.value_or(fitted.zoom);
                }
                job->readDone = true;
            }
            job->finished.notify_all();
            // Filed at once for the other views of the graph.
            const std::weak_ptr<Private::PreparedFrame> read = job;
            QMetaObject::invokeMethod(qApp, [read] {
                if (const std::shared_ptr<Private::PreparedFrame> job = read.lock())
                    Private::settleRead(*job);
            });
        }
        if (job->dropped)
            return;
        QElapsedTimer timer;
        timer.start();
        QImage image(job->pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(job->dpr);
        NodeLinkRenderer renderer;
        renderer.render(image, *job->snapshot, job->camera, job->style);
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->image = image;
            job->ms = double(timer.nsecsElapsed()) / 1e6;
            job->stats = renderer.lastStats();
            job->done = true;
        }
        job->finished.notify_all();
        QMetaObject::invokeMethod(qApp, [token, diagram, job] {
            if (token.expired())
                return;
            Private* d = diagram->d.get();
            // A paint that found it still being drawn waits for it.
            if (d->prepared == job && d->preparedArmed)
                d->updateItem();
        });
    };
    // Once the event loop has served what it holds now (the rest of the showing that asked for
    // this frame: its repaints), so that the two do not share the cores; a showing before then
    // starts it at once.
    job->draw = draw;
    const std::weak_ptr<Private::PreparedFrame> later = job;
    QTimer::singleShot(prepareDelayMs, this, [later] {
        if (const std::shared_ptr<Private::PreparedFrame> job = later.lock())
            Private::startPrepared(*job);
    });
}

bool NodeLinkDiagram::readingAhead() const
{
    return d->prepared && d->prepared->readGraph && !d->prepared->readSettled;
}

QPointF NodeLinkDiagram::cameraCenter() const
{
    const NodeLinkCamera cam = d->currentCamera();
    return {cam.centerX, cam.centerY};
}

double NodeLinkDiagram::cameraZoom() const
{
    return d->currentCamera().zoom;
}

void NodeLinkDiagram::setCamera(const QPointF& center, double zoom)
{
    if (!(zoom > 0)) {
        qWarning("NodeLinkDiagram::setCamera: zoom %g refused", zoom);
        return;
    }
    d->moveCamera({center.x(), center.y(), zoom});
}

void NodeLinkDiagram::fitToGraph()
{
    d->moveCamera(d->fittedCamera());
}

void NodeLinkDiagram::panBy(const QPointF& viewportDelta)
{
    NodeLinkCamera cam = d->currentCamera();
    cam.centerX -= viewportDelta.x() / cam.zoom;
    cam.centerY += viewportDelta.y() / cam.zoom;
    d->moveCamera(cam);
}

void NodeLinkDiagram::zoomAt(const QPointF& viewportPos, double factor)
{
    if (!(factor > 0) || !std::isfinite(factor)) {
        qWarning("NodeLinkDiagram::zoomAt: factor %g refused", factor);
        return;
    }
    const QSizeF size = d->viewportSize();
    NodeLinkCamera cam = d->currentCamera();
    const QPointF anchor = cam.toGraph(viewportPos, size);
    const double zoom = std::clamp(cam.zoom * factor, minZoom, maxZoom);
    cam.zoom = zoom;
    // Keep anchor under the pointer.
    cam.centerX = anchor.x() - (viewportPos.x() - size.width() / 2) / zoom;
    cam.centerY = anchor.y() + (viewportPos.y() - size.height() / 2) / zoom;
    d->moveCamera(cam);
}

void NodeLinkDiagram::zoomToRect(const QRectF& viewportRect)
{
    const QRectF rect = viewportRect.normalized();
    if (rect.width() <= 0 || rect.height() <= 0) {
        qWarning("NodeLinkDiagram::zoomToRect: empty rectangle refused");
        return;
    }
    const QSizeF size = d->viewportSize();
    NodeLinkCamera cam = d->currentCamera();
    const QPointF center = cam.toGraph(rect.center(), size);
    cam.zoom *= std::min(size.width() / rect.width(), size.height() / rect.height());
    cam.centerX = center.x();
    cam.centerY = center.y();
    d->moveCamera(cam);
}

QPointF NodeLinkDiagram::mapToGraph(const QPointF& viewportPos) const
{
    return d->currentCamera().toGraph(viewportPos, d->viewportSize());
}

QPointF NodeLinkDiagram::mapFromGraph(const QPointF& graphPos) const
{
    return d->currentCamera().toViewport(graphPos.x(), graphPos.y(), d->viewportSize());
}

void NodeLinkDiagram::beginInteraction()
{
    d->interacting = true;
}

void NodeLinkDiagram::endInteraction()
{
    if (!d->interacting)
        return;
    d->interacting = false;
    d->restTimer.stop();
    // The shapes kept for the drag's strips (tens of megabytes at a million edges).
    d->rowStrips.clear();
    d->columnStrips.clear();
    d->updateItem();
}

bool NodeLinkDiagram::isInteracting() const
{
    return d->interacting;
}

void NodeLinkDiagram::setInteractiveFrameBudget(double milliseconds)
{
    d->budgetMs = milliseconds;
}

double NodeLinkDiagram::interactiveFrameBudget() const
{
    return d->budgetMs;
}

void NodeLinkDiagram::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != d->restTimer.timerId()) {
        View::timerEvent(event);
        return;
    }
    d->restTimer.stop();
    d->restFrameDue = true;
    d->updateItem();
}

node NodeLinkDiagram::nodeAt(const QPointF& viewportPos) const
{
    d->ensureGeometry();
    const NodeLinkSnapshot& s = *d->snapshot;
    const NodeLinkCamera cam = d->currentCamera();
    const QSizeF size = d->viewportSize();
    const QPointF g = cam.toGraph(viewportPos, size);
    const double half = double(s.maxSize()) * d->style.nodeScale / 2
                        + (NodeLinkRenderer::minRadius + hitTolerance) / cam.zoom;
    s.nodesNear({g.x() - half, g.y() - half, g.x() + half, g.y() + half}, d->candidates);
    node best;
    std::uint32_t bestIndex = 0;
    double bestDistance = 0;
    for (const std::uint32_t i : d->candidates) {
        const QPointF p = cam.toViewport(s.x(i), s.y(i), size);
        const double distance = std::hypot(p.x() - viewportPos.x(), p.y() - viewportPos.y());
        if (distance > NodeLinkRenderer::radius(s, i, cam, d->style) + hitTolerance)
            continue;
        // Nearest centre wins; among equals the one drawn last.
        if (!best.isValid() || distance < bestDistance || (distance == bestDistance && i > bestIndex)) {
            best = s.nodeAt(i);
            bestIndex = i;
            bestDistance = distance;
        }
    }
    return best;
}

edge NodeLinkDiagram::edgeAt(const QPointF& viewportPos) const
{
    d->ensureGeometry();
    if (!d->style.showEdges)
        return edge();
    const NodeLinkSnapshot& s = *d->snapshot;
    const NodeLinkCamera cam = d->currentCamera();
    const QSizeF size = d->viewportSize();
    const QPointF g = cam.toGraph(viewportPos, size);
    const double half = edgeHitTolerance / cam.zoom;
    s.edgesNear({g.x() - half, g.y() - half, g.x() + half, g.y() + half}, d->candidates,
                NodeLinkRenderer::loopReach(s, cam, d->style));
    // The lines, curves, loops and arrowheads as the frame draws them.
    const NodeLinkRenderer::Projection projection(cam, d->style, size.width(), size.height(), 1);
    NodeLinkRenderer::EdgePath path;
    edge best;
    double bestDistance = edgeHitTolerance;
    for (const std::uint32_t e : d->candidates) {
        NodeLinkRenderer::edgePath(s, e, projection, path);
        double distance;
        if (path.kind == NodeLinkRenderer::EdgePath::Line) {
            distance = distanceToSegment(viewportPos, QPointF(path.x1, path.y1), QPointF(path.x2, path.y2));
        } else if (path.kind == NodeLinkRenderer::EdgePath::Loop) {
            distance = std::abs(std::hypot(viewportPos.x() - path.cx, viewportPos.y() - path.cy) - path.radius);
        } else {
            const std::vector<QPointF> points = NodeLinkRenderer::flatten(path);
            distance = std::numeric_limits<double>::infinity();
            for (std::size_t k = 1; k < points.size(); ++k)
                distance = std::min(distance, distanceToSegment(viewportPos, points[k - 1], points[k]));
        }
        if (path.arrow && insideTriangle(viewportPos, QPointF(path.tipX, path.tipY), QPointF(path.leftX, path.leftY),
                                         QPointF(path.rightX, path.rightY)))
            distance = 0;
        if (distance <= bestDistance) {
            best = s.edgeAt(e);
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<node> NodeLinkDiagram::nodesIn(const QRectF& viewportRect) const
{
    d->ensureGeometry();
    std::vector<node> result;
    const QRectF rect = viewportRect.normalized();
    if (rect.isEmpty())
        return result;
    const NodeLinkSnapshot& s = *d->snapshot;
    const NodeLinkCamera cam = d->currentCamera();
    const QSizeF size = d->viewportSize();
    const QPointF topLeft = cam.toGraph(rect.topLeft(), size);
    const QPointF bottomRight = cam.toGraph(rect.bottomRight(), size);
    const GraphBox box{topLeft.x(), bottomRight.y(), bottomRight.x(), topLeft.y()};
    s.nodesNear(box, d->candidates);
    std::sort(d->candidates.begin(), d->candidates.end());
    for (const std::uint32_t i : d->candidates) {
        if (box.contains(s.x(i), s.y(i)))
            result.push_back(s.nodeAt(i));
    }
    return result;
}

void NodeLinkDiagram::setRubberBand(const QRectF& viewportRect)
{
    const QRectF rect = viewportRect.normalized();
    if (rect == d->rubberBand)
        return;
    d->rubberBand = rect;
    d->updateItem();
}

QRectF NodeLinkDiagram::rubberBand() const
{
    return d->rubberBand;
}

bool NodeLinkDiagram::showLabels() const
{
    return d->style.showLabels;
}

bool NodeLinkDiagram::showEdges() const
{
    return d->style.showEdges;
}

double NodeLinkDiagram::nodeScale() const
{
    return d->style.nodeScale;
}

std::size_t NodeLinkDiagram::lastFrameNodeCount() const
{
    return d->stats.nodes;
}

std::size_t NodeLinkDiagram::lastFrameEdgeCount() const
{
    return d->stats.edges;
}

std::size_t NodeLinkDiagram::lastFrameLabelCount() const
{
    return d->stats.labels;
}

bool NodeLinkDiagram::lastFrameShifted() const
{
    return d->frameShifted;
}

void NodeLinkDiagram::setBackgroundFrameThreshold(double milliseconds)
{
    d->backgroundMs = milliseconds;
}

double NodeLinkDiagram::backgroundFrameThreshold() const
{
    return d->backgroundMs;
}

unsigned int NodeLinkDiagram::preparedFramesTaken() const
{
    return d->preparedTaken;
}

unsigned int NodeLinkDiagram::snapshotsReadAhead() const
{
    return d->readsAheadTaken;
}

unsigned int NodeLinkDiagram::snapshotReadsBegun() const
{
    return *d->readsAheadBegun;
}

const NodeLinkSnapshot& NodeLinkDiagram::snapshot() const
{
    d->ensureSnapshot();
    return *d->snapshot;
}

std::shared_ptr<const NodeLinkSnapshot> NodeLinkDiagram::sharedSnapshot() const
{
    d->ensureSnapshot();
    return d->snapshot;
}

void NodeLinkDiagram::currentInteractorChanged(Interactor*)
{
    setRubberBand(QRectF());
    endInteraction();
}

} // namespace kvo
