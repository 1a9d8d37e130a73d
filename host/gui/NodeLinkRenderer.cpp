#include "NodeLinkRenderer.h"

#include "NodeLinkSnapshot.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvo {

namespace {

// Distinct colours kept between frames before the buckets are dropped.
const std::size_t maxKeptBuckets = 4096;

QPen cosmeticPen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

} // namespace

template <typename T>
std::vector<T>& NodeLinkRenderer::bucket(Buckets<T>& buckets, QRgb color, QRgb& lastColor, std::vector<T>*& last)
{
    if (!last || color != lastColor) {
        last = &buckets[color];
        lastColor = color;
    }
    return *last;
}

template <typename T>
void NodeLinkRenderer::resetBuckets(Buckets<T>& buckets)
{
    if (buckets.size() > maxKeptBuckets) {
        buckets.clear();
        return;
    }
    for (auto& entry : buckets)
        entry.second.clear();
}

double NodeLinkRenderer::radius(const NodeLinkSnapshot& snapshot, std::size_t i, const NodeLinkCamera& camera,
                                const NodeLinkStyle& style)
{
    return std::max(double(snapshot.size(i)) * style.nodeScale * camera.zoom / 2, minRadius);
}

void NodeLinkRenderer::render(QPainter& painter, const QSize& viewport, const NodeLinkSnapshot& snapshot,
                              const NodeLinkCamera& camera, const NodeLinkStyle& style)
{
    _stats = Stats();
    painter.fillRect(QRect(QPoint(), viewport), style.background);
    if (!snapshot.nodeCount())
        return;

    const double z = camera.zoom;
    const double w = viewport.width(), h = viewport.height();
    const double halfW = w / 2, halfH = h / 2;
    const double cx = camera.centerX, cy = camera.centerY;
    const GraphBox visible{cx - halfW / z, cy - halfH / z, cx + halfW / z, cy + halfH / z};

    if (style.showEdges && snapshot.edgeCount()) {
        snapshot.edgesNear(visible, _edgeIndex);
        resetBuckets(_lines);
        _selectedLines.clear();
        QRgb lastColor = 0;
        std::vector<QLineF>* last = nullptr;
        for (const std::uint32_t e : _edgeIndex) {
            const std::uint32_t s = snapshot.source(e), t = snapshot.target(e);
            const double x1 = (snapshot.x(s) - cx) * z + halfW, y1 = halfH - (snapshot.y(s) - cy) * z;
            const double x2 = (snapshot.x(t) - cx) * z + halfW, y2 = halfH - (snapshot.y(t) - cy) * z;
            if ((x1 < 0 && x2 < 0) || (x1 > w && x2 > w) || (y1 < 0 && y2 < 0) || (y1 > h && y2 > h))
                continue;
            // Shorter than a pixel: hidden under its end nodes anyway.
            if (std::abs(x1 - x2) < 1 && std::abs(y1 - y2) < 1)
                continue;
            if (snapshot.edgeSelected(e))
                _selectedLines.emplace_back(x1, y1, x2, y2);
            else
                bucket(_lines, snapshot.edgeColor(e), lastColor, last).emplace_back(x1, y1, x2, y2);
            ++_stats.edges;
        }
        painter.setRenderHint(QPainter::Antialiasing, _stats.edges <= maxAntialiasedEdges);
        for (const auto& entry : _lines) {
            if (entry.second.empty())
                continue;
            painter.setPen(cosmeticPen(QColor::fromRgba(entry.first), 1));
            painter.drawLines(entry.second.data(), int(entry.second.size()));
        }
        if (!_selectedLines.empty()) {
            painter.setPen(cosmeticPen(style.selection, 2));
            painter.drawLines(_selectedLines.data(), int(_selectedLines.size()));
        }
    }

    const double scale = style.nodeScale;
    const double margin = double(snapshot.maxSize()) * scale / 2 + minRadius / z;
    snapshot.nodesNear(visible.adjusted(margin, margin), _nodeIndex);
    resetBuckets(_squares);
    _discs.clear();
    _selectedNodes.clear();
    {
        QRgb lastColor = 0;
        std::vector<QRectF>* last = nullptr;
        for (const std::uint32_t i : _nodeIndex) {
            const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
            const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minRadius);
            if (x + r < 0 || x - r > w || y + r < 0 || y - r > h)
                continue;
            ++_stats.nodes;
            if (snapshot.selected(i))
                _selectedNodes.push_back(i);
            else if (r < discRadius)
                bucket(_squares, snapshot.color(i), lastColor, last).emplace_back(x - r, y - r, 2 * r, 2 * r);
            else
                _discs.push_back(i);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    for (const auto& entry : _squares) {
        if (entry.second.empty())
            continue;
        painter.setBrush(QColor::fromRgba(entry.first));
        painter.drawRects(entry.second.data(), int(entry.second.size()));
    }

    // Discs in graph order, so that the later of two overlapping nodes is on top.
    std::sort(_discs.begin(), _discs.end());
    _stats.discs = _discs.size();
    painter.setRenderHint(QPainter::Antialiasing, _discs.size() <= maxAntialiasedDiscs);
    QRgb brushColor = 0;
    bool brushSet = false;
    for (const std::uint32_t i : _discs) {
        const QPointF p = camera.toViewport(snapshot.x(i), snapshot.y(i), viewport);
        const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minRadius);
        const QRgb color = snapshot.color(i);
        if (!brushSet || color != brushColor) {
            painter.setBrush(QColor::fromRgba(color));
            brushColor = color;
            brushSet = true;
        }
        // Outlines keep touching discs apart once they are large enough to show one.
        if (r >= 4)
            painter.setPen(cosmeticPen(QColor::fromRgba(color).darker(160), 1));
        else
            painter.setPen(Qt::NoPen);
        painter.drawEllipse(p, r, r);
    }

    // The selection goes over everything else.
    std::sort(_selectedNodes.begin(), _selectedNodes.end());
    painter.setRenderHint(QPainter::Antialiasing, _selectedNodes.size() <= maxAntialiasedDiscs);
    painter.setBrush(style.selection);
    for (const std::uint32_t i : _selectedNodes) {
        const QPointF p = camera.toViewport(snapshot.x(i), snapshot.y(i), viewport);
        const double r = std::max(std::max(double(snapshot.size(i)) * scale * z / 2, minRadius), 2.0);
        if (r >= 3)
            painter.setPen(cosmeticPen(style.selection.darker(170), 1.5));
        else
            painter.setPen(Qt::NoPen);
        painter.drawEllipse(p, r, r);
    }

    if (style.showLabels && snapshot.hasLabels()) {
        std::size_t count = 0;
        for (const std::uint32_t i : _nodeIndex) {
            if (!snapshot.label(i).isEmpty() && ++count > maxLabels)
                break;
        }
        if (count <= maxLabels) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            painter.setPen(style.background.lightness() < 128 ? QColor(240, 240, 240) : QColor(32, 32, 32));
            const QFontMetricsF metrics(painter.font());
            for (const std::uint32_t i : _nodeIndex) {
                const QString& text = snapshot.label(i);
                if (text.isEmpty())
                    continue;
                const QPointF p = camera.toViewport(snapshot.x(i), snapshot.y(i), viewport);
                const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minRadius);
                const double textWidth = metrics.horizontalAdvance(text);
                const QPointF baseline(p.x() - textWidth / 2, p.y() + r + 2 + metrics.ascent());
                if (baseline.x() > w || baseline.x() + textWidth < 0 || baseline.y() - metrics.ascent() > h
                    || baseline.y() < 0)
                    continue;
                painter.drawText(baseline, text);
                ++_stats.labels;
            }
        }
    }
}

} // namespace kvo
