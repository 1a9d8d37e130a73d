#pragma once

#include <QColor>
#include <QPointF>
#include <QRgb>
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
        bool antialiased = true; // the edges'
    };

    // Where an edge lies in device pixels: a line or a curve from the centre of its source to
    // that of its target, or a loop (a circle beside its node, which covers the rest), with an
    // arrowhead at the target's rim on a directed graph.
    struct EdgePath {
        enum Kind { Line, Curve, Loop };
        Kind kind = Line;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // Curve: the control point of a quadratic Bezier curve; Loop: the circle's centre.
        double cx = 0, cy = 0;
        double radius = 0; // Loop
        double bulge = 0;  // Curve: pixels from the line to the curve's apex
        bool arrow = false;
        double tipX = 0, tipY = 0, leftX = 0, leftY = 0, rightX = 0, rightY = 0;
    };
    // Graph coordinates to device pixels, with the node scale and the smallest radius.
    struct Projection {
        double zoom = 1, centerX = 0, centerY = 0, halfW = 0, halfH = 0, nodeScale = 1, minimum = minRadius, dpr = 1;
        Projection() = default;
        Projection(const NodeLinkCamera& camera, const NodeLinkStyle& style, double width, double height, double dpr);
        double px(double x) const { return (x - centerX) * zoom + halfW; }
        double py(double y) const { return halfH - (y - centerY) * zoom; }
    };
    static void edgePath(const NodeLinkSnapshot& snapshot, std::uint32_t e, const Projection& projection, EdgePath& path);
    // Points along a curve or a loop (both ends included; a loop's first point is its last),
    // close enough that the polyline looks like the curve.
    static std::vector<QPointF> flatten(const EdgePath& path);
    // How far, in graph units, a loop may reach from its node's centre.
    static double loopReach(const NodeLinkSnapshot& snapshot, const NodeLinkCamera& camera, const NodeLinkStyle& style);

    // edgeDetail: -1 decides whether edges are antialiased from what the frame shows; 0 or 1
    // imposes it (a part of a frame drawn apart keeps the frame's).
    void render(QImage& image, const NodeLinkSnapshot& snapshot, const NodeLinkCamera& camera,
                const NodeLinkStyle& style, int edgeDetail = -1);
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
