#pragma once

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QSize>

#include <cstdint>
#include <unordered_map>
#include <vector>

class QPainter;

namespace kvo {

class NodeLinkSnapshot;

// Graph point at the middle of the viewport and pixels per graph unit; y grows upwards.
struct NodeLinkCamera {
    double centerX = 0, centerY = 0, zoom = 1;

    QPointF toViewport(double x, double y, const QSizeF& viewport) const
    {
        return {(x - centerX) * zoom + viewport.width() / 2, viewport.height() / 2 - (y - centerY) * zoom};
    }
    QPointF toGraph(const QPointF& p, const QSizeF& viewport) const
    {
        return {centerX + (p.x() - viewport.width() / 2) / zoom, centerY - (p.y() - viewport.height() / 2) / zoom};
    }
    bool operator==(const NodeLinkCamera& o) const
    {
        return centerX == o.centerX && centerY == o.centerY && zoom == o.zoom;
    }
    bool operator!=(const NodeLinkCamera& o) const { return !(*this == o); }
};

struct NodeLinkStyle {
    bool showLabels = true;
    bool showEdges = true;
    double nodeScale = 1;
    QColor background = QColor(255, 255, 255);
    QColor selection = QColor(255, 140, 0);
};

// Paints a snapshot with a camera. Level of detail: nodes smaller than a few pixels are batched
// squares per colour, larger ones discs; edges are batched lines per colour, sub-pixel ones
// skipped; antialiasing and labels only while few elements are on screen.
class NodeLinkRenderer {
public:
    // Smallest radius a node is drawn (and hit) with, in pixels.
    static constexpr double minRadius = 1.5;
    // Below this radius a node is a square.
    static constexpr double discRadius = 2.5;
    static constexpr std::size_t maxAntialiasedEdges = 20000;
    static constexpr std::size_t maxAntialiasedDiscs = 20000;
    static constexpr std::size_t maxLabels = 1000;

    struct Stats {
        std::size_t nodes = 0;
        std::size_t edges = 0;
        std::size_t discs = 0;
        std::size_t labels = 0;
    };

    void render(QPainter& painter, const QSize& viewport, const NodeLinkSnapshot& snapshot,
                const NodeLinkCamera& camera, const NodeLinkStyle& style);
    const Stats& lastStats() const { return _stats; }

    // Radius of node i on screen, in pixels.
    static double radius(const NodeLinkSnapshot& snapshot, std::size_t i, const NodeLinkCamera& camera,
                         const NodeLinkStyle& style);

private:
    template <typename T>
    using Buckets = std::unordered_map<QRgb, std::vector<T>>;
    template <typename T>
    static std::vector<T>& bucket(Buckets<T>& buckets, QRgb color, QRgb& lastColor, std::vector<T>*& last);
    template <typename T>
    static void resetBuckets(Buckets<T>& buckets);

    Stats _stats;
    std::vector<std::uint32_t> _nodeIndex, _edgeIndex, _discs, _selectedNodes;
    Buckets<QLineF> _lines;
    Buckets<QRectF> _squares;
    std::vector<QLineF> _selectedLines;
};

} // namespace kvo
