#include "NodeLinkRenderer.h"

#include "NodeLinkRaster.h"
#include "NodeLinkSnapshot.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvo {

namespace {

QRgb premultiplied(const QColor& color)
{
    return qPremultiply(color.rgba());
}

// Rim of a disc: the fill colour darkened, remembered for runs of one colour.
class RimColors {
public:
    QRgb rim(QRgb color)
    {
        if (!_valid || color != _color) {
            _color = color;
            _rim = premultiplied(QColor::fromRgba(color).darker(160));
            _valid = true;
        }
        return _rim;
    }

private:
    bool _valid = false;
    QRgb _color = 0, _rim = 0;
};

} // namespace

double NodeLinkRenderer::radius(const NodeLinkSnapshot& snapshot, std::size_t i, const NodeLinkCamera& camera,
                                const NodeLinkStyle& style)
{
    return std::max(double(snapshot.size(i)) * style.nodeScale * camera.zoom / 2, minRadius);
}

void NodeLinkRenderer::render(QImage& image, const NodeLinkSnapshot& snapshot, const NodeLinkCamera& camera,
                              const NodeLinkStyle& style)
{
    _stats = Stats();
    NodeLinkRaster raster(image);
    raster.fill(premultiplied(style.background));
    if (!snapshot.nodeCount() || image.isNull())
        return;

    // Graph units to device pixels.
    const double dpr = image.devicePixelRatio();
    const double z = camera.zoom * dpr;
    const double w = image.width(), h = image.height();
    const double halfW = w / 2, halfH = h / 2;
    const double cx = camera.centerX, cy = camera.centerY;
    const GraphBox visible{cx - halfW / z, cy - halfH / z, cx + halfW / z, cy + halfH / z};

    if (style.showEdges && snapshot.edgeCount()) {
        snapshot.edgesNear(visible, _edgeIndex);
        _selectedEdges.clear();
        // Candidates also hold edges just off screen; close enough to decide the detail.
        const bool antialiased = _edgeIndex.size() <= maxAntialiasedEdges;
        QRgb lastColor = 0, lastPremultiplied = 0;
        bool haveLast = false;
        for (const std::uint32_t e : _edgeIndex) {
            const std::uint32_t s = snapshot.source(e), t = snapshot.target(e);
            const double x1 = (snapshot.x(s) - cx) * z + halfW, y1 = halfH - (snapshot.y(s) - cy) * z;
            const double x2 = (snapshot.x(t) - cx) * z + halfW, y2 = halfH - (snapshot.y(t) - cy) * z;
            if ((x1 < 0 && x2 < 0) || (x1 > w && x2 > w) || (y1 < 0 && y2 < 0) || (y1 > h && y2 > h))
                continue;
            // Shorter than a pixel: hidden under its end nodes anyway.
            if (std::abs(x1 - x2) < 1 && std::abs(y1 - y2) < 1)
                continue;
            ++_stats.edges;
            if (snapshot.edgeSelected(e)) {
                _selectedEdges.push_back(e);
                continue;
            }
            const QRgb color = snapshot.edgeColor(e);
            if (!haveLast || color != lastColor) {
                lastColor = color;
                lastPremultiplied = qPremultiply(color);
                haveLast = true;
            }
            raster.line(x1, y1, x2, y2, lastPremultiplied, dpr, antialiased);
        }
        const QRgb selection = premultiplied(style.selection);
        for (const std::uint32_t e : _selectedEdges) {
            const std::uint32_t s = snapshot.source(e), t = snapshot.target(e);
            raster.line((snapshot.x(s) - cx) * z + halfW, halfH - (snapshot.y(s) - cy) * z,
                        (snapshot.x(t) - cx) * z + halfW, halfH - (snapshot.y(t) - cy) * z, selection, 2 * dpr);
        }
    }

    const double scale = style.nodeScale;
    const double minimum = minRadius * dpr;
    const double margin = double(snapshot.maxSize()) * scale / 2 + minRadius / camera.zoom;
    snapshot.nodesNear(visible.adjusted(margin, margin), _nodeIndex);
    _discs.clear();
    _selectedNodes.clear();
    for (const std::uint32_t i : _nodeIndex) {
        const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
        const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minimum);
        if (x + r < 0 || x - r > w || y + r < 0 || y - r > h)
            continue;
        ++_stats.nodes;
        if (snapshot.selected(i))
            _selectedNodes.push_back(i);
        else if (r < discRadius * dpr)
            raster.fillRect(x - r, y - r, x + r, y + r, qPremultiply(snapshot.color(i)));
        else
            _discs.push_back(i);
    }

    // Discs in graph order, so that the later of two overlapping nodes is on top.
    std::sort(_discs.begin(), _discs.end());
    _stats.discs = _discs.size();
    RimColors rims;
    for (const std::uint32_t i : _discs) {
        const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
        const double r = std::max(double(snapshot.size(i)) * scale * z / 2, minimum);
        const QRgb color = snapshot.color(i);
        // A rim keeps touching discs apart once they are large enough to show one.
        if (r >= 4 * dpr)
            raster.disc(x, y, r, qPremultiply(color), rims.rim(color), dpr);
        else
            raster.disc(x, y, r, qPremultiply(color));
    }

    // The selection goes over everything else.
    std::sort(_selectedNodes.begin(), _selectedNodes.end());
    const QRgb selection = premultiplied(style.selection);
    const QRgb selectionRim = premultiplied(style.selection.darker(170));
    for (const std::uint32_t i : _selectedNodes) {
        const double x = (snapshot.x(i) - cx) * z + halfW, y = halfH - (snapshot.y(i) - cy) * z;
        const double r = std::max(double(snapshot.size(i)) * scale * z / 2, 2 * dpr);
        raster.disc(x, y, r, selection, selectionRim, r >= 3 * dpr ? 1.5 * dpr : 0);
    }

    if (style.showLabels && snapshot.hasLabels())
        drawLabels(image, snapshot, camera, style);
}

void NodeLinkRenderer::drawLabels(QImage& image, const NodeLinkSnapshot& snapshot, const NodeLinkCamera& camera,
                                  const NodeLinkStyle& style)
{
    std::size_t count = 0;
    for (const std::uint32_t i : _nodeIndex) {
        if (!snapshot.label(i).isEmpty() && ++count > maxLabels)
            return;
    }
    const double dpr = image.devicePixelRatio();
    const QSizeF viewport(image.width() / dpr, image.height() / dpr);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(style.background.lightness() < 128 ? QColor(240, 240, 240) : QColor(32, 32, 32));
    const QFontMetricsF metrics(painter.font());
    for (const std::uint32_t i : _nodeIndex) {
        const QString& text = snapshot.label(i);
        if (text.isEmpty())
            continue;
        const QPointF p = camera.toViewport(snapshot.x(i), snapshot.y(i), viewport);
        const double r = radius(snapshot, i, camera, style);
        const double textWidth = metrics.horizontalAdvance(text);
        const QPointF baseline(p.x() - textWidth / 2, p.y() + r + 2 + metrics.ascent());
        if (baseline.x() > viewport.width() || baseline.x() + textWidth < 0
            || baseline.y() - metrics.ascent() > viewport.height() || baseline.y() < 0)
            continue;
        painter.drawText(baseline, text);
        ++_stats.labels;
    }
}

} // namespace kvo
