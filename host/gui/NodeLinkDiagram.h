#pragma once

#include "GraphElements.h"
#include "View.h"

#include <QPointF>
#include <QRectF>

#include <memory>
#include <vector>

namespace kvo {

class NodeLinkRenderer;
class NodeLinkSnapshot;
struct NodeLinkCamera;
struct NodeLinkStyle;

// The built-in view: nodes as discs at "position" ("size", "color", "label"), edges as lines
// (curves between nodes joined more than once, loops, arrowheads on a directed graph),
// "selection" highlighted. The scene is as large as the viewport with its origin at the top-left
// and is never transformed: the graph is painted by one item with the view's own camera, so
// widgets embedded in the scene stay where they were put while the camera moves. Viewport and
// scene coordinates are therefore the same.
class NodeLinkDiagram : public View {
    Q_OBJECT
public:
    static const char* const viewName; // "NodeLinkDiagram"

    // State keys (documented in host/README.md).
    static const char* const cameraCenterXKey;
    static const char* const cameraCenterYKey;
    static const char* const cameraZoomKey;
    static const char* const showLabelsKey;
    static const char* const showEdgesKey;
    static const char* const nodeScaleKey;
    static const char* const backgroundColorKey;
    static const char* const selectionColorKey;

    explicit NodeLinkDiagram(const PluginContext* context = nullptr);
    ~NodeLinkDiagram() override;

    std::string name() const override;
    std::string info() const override;
    std::string release() const override;

    void setGraph(Graph* graph) override;
    // Absent keys take their defaults; an absent camera fits the graph to the viewport (and
    // follows its size) until the camera is moved.
    void setState(const DataSet& state) override;
    // What setState() was given, with the current camera when it has moved or was not given.
    DataSet state() const override;
    std::vector<std::string> stateKeys() const override;
    bool acceptsStateValue(const DataSet& state, const std::string& key, std::string* allowed = nullptr) const override;
    // Paints the next frame anew at full quality.
    void draw() override;
    void prepare(Graph* graph, const DataSet& state, const QSize& viewportSize) override;
    bool readingAhead() const override;

    // Camera: the graph point shown at the viewport's centre, and pixels per graph unit.
    QPointF cameraCenter() const;
    double cameraZoom() const;
    void setCamera(const QPointF& center, double zoom);
    void fitToGraph();
    void panBy(const QPointF& viewportDelta);
    // Zooms by factor, keeping the graph point under viewportPos in place.
    void zoomAt(const QPointF& viewportPos, double factor);
    // Shows the graph region under viewportRect as large as the viewport allows.
    void zoomToRect(const QRectF& viewportRect);
    QPointF mapToGraph(const QPointF& viewportPos) const;
    QPointF mapFromGraph(const QPointF& graphPos) const;

    // While interacting, frames may show the last complete frame moved and scaled when a new one
    // would take too long; the complete frame follows when the camera rests or at the end.
    void beginInteraction();
    void endInteraction();
    bool isInteracting() const;
    // Complete frames slower than this (10 ms by default) are not redone at every step.
    void setInteractiveFrameBudget(double milliseconds);
    double interactiveFrameBudget() const;
    // Complete frames that took longer than this (40 ms by default), and the first frames of
    // graphs of millions of elements, are drawn on another thread: the last frame, moved and
    // scaled, stands in until the complete one arrives, so that the window never freezes for
    // a frame. 0 draws every complete frame so.
    void setBackgroundFrameThreshold(double milliseconds);
    double backgroundFrameThreshold() const;

    // Elements under a viewport point (within a few pixels), invalid when none.
    node nodeAt(const QPointF& viewportPos) const;
    edge edgeAt(const QPointF& viewportPos) const;
    // Nodes whose centre lies in the viewport rectangle.
    std::vector<node> nodesIn(const QRectF& viewportRect) const;

    // A rectangle drawn over the graph (rubber band of the interactors); empty hides it.
    void setRubberBand(const QRectF& viewportRect);
    QRectF rubberBand() const;

    bool showLabels() const;
    bool showEdges() const;
    double nodeScale() const;

    // What the last complete frame held; for tests and benchmarks.
    std::size_t lastFrameNodeCount() const;
    std::size_t lastFrameEdgeCount() const;
    std::size_t lastFrameLabelCount() const;
    // How many showings took the frame prepare() drew ahead; for tests and benchmarks.
    unsigned int preparedFramesTaken() const;
    // How many of those had their snapshot read on the frame thread, and how many such reads
    // began (any thread may ask the latter).
    unsigned int snapshotsReadAhead() const;
    unsigned int snapshotReadsBegun() const;
    // True when the last frame was the one before moved by whole pixels, with only what that
    // uncovered drawn anew (the counts above are then those of the last frame drawn whole).
    bool lastFrameShifted() const;
    const NodeLinkSnapshot& snapshot() const;
    // The snapshot itself, which views showing the same graph as it is share.
    std::shared_ptr<const NodeLinkSnapshot> sharedSnapshot() const;

signals:
    void cameraChanged();

protected:
    QGraphicsView* createWidget() override;
    void graphChanged(Graph* graph) override;
    void graphModified() override;
    void currentInteractorChanged(Interactor* interactor) override;
    void timerEvent(QTimerEvent* event) override;

private:
    friend class NodeLinkItem;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kvo
