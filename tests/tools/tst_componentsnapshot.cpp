// A disconnected graph as kvox import-graph lays it out, drawn by the host's node-link view:
// every component must be readable on its own.
#include "GraphImport.h"

#include "Graph.h"
#include "NodeLinkDiagram.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsView>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>

class tst_ComponentSnapshot : public QObject {
    Q_OBJECT
private slots:
    void everyComponentIsReadable();
};

namespace {

// The nodes of a part are consecutive: first to first + count - 1.
struct Part {
    QString name;
    int first = 0, count = 0;
    QColor color;
};

void addNodes(ImportedGraph* graph, QList<Part>* parts, const QString& name, int count, const QColor& color)
{
    // first is the node count before the loop appends, so this line must stay ahead of it.
    parts->append({name, int(graph->nodes.size()), count, color});
    for (int i = 0; i < count; ++i)
        graph->nodes.push_back({QString::number(graph->nodes.size()), {{"color", color.name()}}});
}

QPointF at(const ImportedGraph& graph, int i)
{
    const QVariantMap& a = graph.nodes[std::size_t(i)].attributes;
    return QPointF(a.value("x").toDouble(), a.value("y").toDouble());
}

void join(ImportedGraph* graph, int a, int b)
{
    graph->edges.push_back({a, b, {}});
}

} // namespace

void tst_ComponentSnapshot::everyComponentIsReadable()
{
    // A giant component (a random tree with as many links again), several small ones and
    // isolated nodes, as in a social network.
    ImportedGraph graph;
    QList<Part> parts;
    // The standard fixes this generator's sequence, and plain remainders are used below instead of
    // distributions, whose results differ between libraries: the graph is the same everywhere.
    std::mt19937 random(5);
    addNodes(&graph, &parts, "giant", 1500, QColor("#4e79a7"));
    // Node i links to one of 0 to i - 1, which makes a connected tree of 1499 links.
    for (int i = 1; i < 1500; ++i)
        join(&graph, i, int(random() % unsigned(i)));
    for (int i = 0; i < 1500; ++i)
        join(&graph, int(random() % 1500u), int(random() % 1500u));
    addNodes(&graph, &parts, "cycle", 60, QColor("#e15759"));
    for (int i = 0; i < 60; ++i)
        join(&graph, parts.last().first + i, parts.last().first + (i + 1) % 60);
    addNodes(&graph, &parts, "grid", 36, QColor("#59a14f"));
    for (int i = 0; i < 36; ++i) {
        // Six rows of six: node 5 ends its row and gets no right neighbour, and nodes 30 to 35
        // have no row below.
        const int at = parts.last().first + i;
        if (i % 6 < 5)
            join(&graph, at, at + 1);
        if (i < 30)
            join(&graph, at, at + 6);
    }
    addNodes(&graph, &parts, "star", 16, QColor("#f28e2b"));
    for (int i = 1; i < 16; ++i)
        join(&graph, parts.last().first, parts.last().first + i);
    addNodes(&graph, &parts, "path", 10, QColor("#b07aa1"));
    for (int i = 0; i + 1 < 10; ++i)
        join(&graph, parts.last().first + i, parts.last().first + i + 1);
    addNodes(&graph, &parts, "triangle", 3, QColor("#76b7b2"));
    join(&graph, parts.last().first, parts.last().first + 1);
    join(&graph, parts.last().first + 1, parts.last().first + 2);
    join(&graph, parts.last().first + 2, parts.last().first);
    for (int i = 0; i < 3; ++i) {
        addNodes(&graph, &parts, QStringLiteral("pair %1").arg(i), 2, QColor("#9c755f"));
        join(&graph, parts.last().first, parts.last().first + 1);
    }
    for (int i = 0; i < 25; ++i)
        addNodes(&graph, &parts, QStringLiteral("isolated %1").arg(i), 1, QColor("#555555"));

    QString error;
    bool multilevel = false;
    QVERIFY2(layoutGraph(&graph, LayoutOptions(), &error, &multilevel), qPrintable(error));
    QVERIFY(multilevel);
    // Declared before the view and so destroyed after it; the view is given just the raw pointer.
    std::unique_ptr<kvo::Graph> host(toKvoGraph(graph));

    kvo::NodeLinkDiagram view;
    view.setupUi();
    view.graphicsView()->resize(960, 720);
    view.graphicsView()->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.graphicsView()));
    // Set up before the graph is handed over, so that a drawing made at once is counted too.
    QSignalSpy drawn(&view, &kvo::View::drawn);
    kvo::DataSet state;
    state.setData(kvo::NodeLinkDiagram::showLabelsKey, "false");
    view.setGraph(host.get());
    view.setState(state);
    QTRY_VERIFY(drawn.count() > 0);
    // A first frame may lack nodes, so the picture is taken once a frame has counted them all.
    QTRY_COMPARE(view.lastFrameNodeCount(), graph.nodes.size());
    const QImage image = view.graphicsView()->viewport()->grab().toImage();
    QVERIFY(image.save(QDir::current().filePath("disconnected-graph.png")));

    // Each part's box on the screen, from its nodes' centres.
    QList<QRectF> boxes;
    for (const Part& part : parts) {
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (int i = part.first; i < part.first + part.count; ++i) {
            const QPointF p = view.mapFromGraph(at(graph, i));
            x0 = std::min(x0, p.x());
            y0 = std::min(y0, p.y());
            x1 = std::max(x1, p.x());
            y1 = std::max(y1, p.y());
        }
        // An isolated node's box has no size, and QRectF reports no intersection for an empty
        // rectangle; the extra pixel on each side makes the overlap test count.
        boxes << QRectF(QPointF(x0, y0), QPointF(x1, y1)).adjusted(-1, -1, 1, 1);
    }
    const QRectF viewport(QPointF(0, 0), QSizeF(image.size()));
    for (int a = 0; a < parts.size(); ++a) {
        QVERIFY2(viewport.contains(boxes[a]), qPrintable(parts[a].name + " is cut off"));
        for (int b = a + 1; b < parts.size(); ++b)
            QVERIFY2(!boxes[a].intersects(boxes[b]), qPrintable(QStringLiteral("%1 and %2 overlap").arg(parts[a].name, parts[b].name)));
    }
    // The giant component gets most of the drawing, and no part is squeezed: the nodes of each
    // lie about as far from their nearest neighbour on the screen as the giant's do.
    QVERIFY2(boxes[0].width() * boxes[0].height() > 0.35 * viewport.width() * viewport.height(),
             qPrintable(QStringLiteral("the giant component takes %1 x %2").arg(boxes[0].width()).arg(boxes[0].height())));
    // The median distance to the nearest neighbour within a part, so a few outliers do not decide.
    // It needs two nodes or more: a lone one would keep 1e300.
    const auto spacing = [&](const Part& part) {
        std::vector<double> nearest;
        for (int i = part.first; i < part.first + part.count; ++i) {
            double best = 1e300;
            for (int j = part.first; j < part.first + part.count; ++j) {
                if (j != i)
                    best = std::min(best, QLineF(view.mapFromGraph(at(graph, i)), view.mapFromGraph(at(graph, j))).length());
            }
            nearest.push_back(best);
        }
        // Puts the middle value in its place without sorting the rest; of two values it takes the
        // larger.
        std::nth_element(nearest.begin(), nearest.begin() + std::ptrdiff_t(nearest.size() / 2), nearest.end());
        return nearest[nearest.size() / 2];
    };
    const double giant = spacing(parts[0]);
    QVERIFY2(giant > 3, qPrintable(QStringLiteral("the giant's nodes are %1 pixels apart").arg(giant)));
    // Ends at the first part with one node, which works because the isolated nodes were added
    // last.
    for (int p = 1; p < parts.size() && parts[p].count >= 2; ++p) {
        const double own = spacing(parts[p]);
        QVERIFY2(own > 0.5 * giant, qPrintable(QStringLiteral("%1: nodes %2 pixels apart, the giant's %3").arg(parts[p].name).arg(own).arg(giant)));
    }
    // What is on the screen: each part's colour inside its box.
    for (int p = 0; p < parts.size(); ++p) {
        // The box spans node centres, so it is widened to take in the drawn shapes, then cut to
        // the image to keep pixelColor in range.
        const QRect area = boxes[p].toAlignedRect().adjusted(-3, -3, 3, 3).intersected(image.rect());
        int coloured = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The comparison adds 0 or 1. The three channel differences are summed: a pixel 10
                // off in each channel gives 30 and counts, 15 off gives 45 and does not.
                coloured += std::abs(c.red() - parts[p].color.red()) + std::abs(c.green() - parts[p].color.green())
                                + std::abs(c.blue() - parts[p].color.blue())
                            < 40;
            }
        }
        QVERIFY2(coloured > 0, qPrintable(parts[p].name + " is not drawn"));
    }
}

// The view is a widget, so this test needs a QApplication.
QTEST_MAIN(tst_ComponentSnapshot)
#include "tst_componentsnapshot.moc"
