#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <vector>

class QImage;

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

    // Every field: a frame drawn with one style stands for a frame of the other.
    bool operator==(const NodeLinkStyle& o) const
    {
        return showLabels == o.showLabels && showEdges == o.showEdges && nodeScale == o.nodeScale
               && background == o.background && selection == o.selection;
    }
    bool operator!=(const NodeLinkStyle& o) const { return !(*this == o); }
};

// Paints a snapshot with a camera into a premultiplied ARGB32 image (whose device pixel ratio
// it follows). Only what the spatial grid finds near the viewport is visited. Level of detail:
// nodes smaller than a few pixels are squares, larger ones antialiased discs with a rim; edges
// shorter than a pixel are skipped; labels are drawn only while few are on screen.
class NodeLinkRenderer {
public:
    // Smallest radius a node is drawn (and hit) with, in pixels.
    static constexpr double minRadius = 1.0;
    // Below this radius a node is a square.
    static constexpr double discRadius = 2.5;
    static constexpr std::size_t maxLabels = 1000;
    // More edges than this on screen are drawn without antialiasing; so are edges whose lines
    // together are longer than this many times the frame's pixels (a frame they cover twice
    // over).
    static constexpr std::size_t maxAntialiasedEdges = 150000;
    static constexpr double maxAntialiasedCoverage = 2.0;

    struct Stats {
        std::size_t nodes = 0;
        std::size_t edges = 0;
        std::size_t discs = 0;
        std::size_t labels = 0;
    };

    void render(QImage& image, const NodeLinkSnapshot& snapshot, const NodeLinkCamera& camera,
                const NodeLinkStyle& style);
    const Stats& lastStats() const { return _stats; }

    // Radius of node i on screen, in pixels.
    static double radius(const NodeLinkSnapshot& snapshot, std::size_t i, const NodeLinkCamera& camera,
                         const NodeLinkStyle& style);

private:
    void drawLabels(QImage& image, const NodeLinkSnapshot& snapshot, const std::vector<std::uint32_t>& shown,
                    const NodeLinkCamera& camera, const NodeLinkStyle& style);

    Stats _stats;
};

} // namespace kvo
