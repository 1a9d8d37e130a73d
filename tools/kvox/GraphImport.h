#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace kvo {
class Graph;
}

// A graph as read from a foreign file, before it becomes a kvo::Graph. Attribute values are
// bool, int, double or QString. The conventional attributes are named as in graph.kvo: "label",
// "color" ("#rrggbb"), "x", "y", "size".
struct ImportedGraph {
    struct Node {
        QString id; // the file's own identifier
        QVariantMap attributes;
    };
    struct Edge {
        int source = -1; // indices into nodes
        int target = -1;
        QVariantMap attributes;
    };

    // The "subgraphs" extension of graph.kvo, kept when a node-link file carries it.
    struct SubGraph {
        unsigned int id = 0;
        QString name;
        std::vector<int> nodes;
        std::vector<SubGraph> subgraphs;
    };

    QString name;
    bool directed = false;
    bool multigraph = false; // also set on import when two edges join the same nodes
    QString attributes;      // the other graph attributes, as the text of a JSON object
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::vector<SubGraph> subgraphs;

    // True when every node has numeric "x" and "y".
    bool hasCoordinates() const;
};

enum class GraphFormat { Unknown, GraphML, Gexf, GML, Json, Csv, Pajek, Dot };

// From the file name's suffix (see readableGraphFormats()).
GraphFormat graphFormatForFile(const QString& fileName);
// From the name --format takes ("graphml", "gexf", "gml", "json", "csv", "pajek", "dot").
GraphFormat graphFormatNamed(const QString& option);
QString graphFormatName(GraphFormat format);
// "GraphML (--format graphml: .graphml, .xml), GEXF (...), ..." for messages.
QString readableGraphFormats();

// Reads a graph file. On failure returns false and error is a sentence naming the file and,
// when known, the line. Warnings that do not stop the import go to notes. Edge lists say
// nothing of direction: directed makes them directed (the other formats say it themselves).
// progress, when set, is told the fraction of an edge list read (the other readers say nothing).
bool readGraphFile(const QString& path, GraphFormat format, ImportedGraph* graph, QString* error,
                   QStringList* notes = nullptr, bool directed = false,
                   const std::function<void(double)>& progress = {});

// Multilevel: the multilevel force layout for components of 1000 nodes or more, igraph's
// Fruchterman-Reingold for the smaller ones.
enum class LayoutAlgorithm { FruchtermanReingold, Drl, Multilevel };

struct LayoutOptions {
    static const unsigned long defaultSeed = 20110322;

    LayoutAlgorithm algorithm = LayoutAlgorithm::Multilevel;
    unsigned long seed = defaultSeed;
    // Told the fraction done, from 0 to 1, on the calling thread.
    std::function<void(double)> progress;
};

// A deterministic force-directed layout: the same graph and seed always give the same
// positions. Each connected component is laid out on its own and the components are packed in
// rows, largest first. Writes "x" and "y" of every node. False with error on failure.
// multilevelUsed tells whether a component was large enough for the multilevel layout.
bool layoutGraph(ImportedGraph* graph, const LayoutOptions& options, QString* error, bool* multilevelUsed = nullptr);
// With the default seed.
bool layoutGraph(ImportedGraph* graph, LayoutAlgorithm algorithm, QString* error);
LayoutAlgorithm defaultLayoutFor(const ImportedGraph& graph);

// Builds the host graph: properties "position", "label", "color", "size" from the conventional
// attributes, every other attribute as a property typed after its values. The caller owns it.
kvo::Graph* toKvoGraph(const ImportedGraph& graph, QStringList* notes = nullptr);
