// Writes a large study: the project tree, the .kvox archive that Info-ZIP makes of it, and the
// same graphs as GraphML for other graph libraries.
//
//   bench_study_make FOLDER
//   bench_study_make views FOLDER NODES   one graph of NODES nodes and 5 x NODES edges in 100
//                                         views, 150 questions (see makeManyViewsStudy)
//
// FOLDER/tree        the project: evaluation.xml, graphs/0..21, views/00..39, python/, results/
// FOLDER/study.kvox  `zip -q -r` of the tree
// FOLDER/graphml     0.graphml .. 21.graphml
//
// Graphs 0..19 have 10 000 nodes and 50 000 edges, graphs 20 and 21 100 000 and 500 000: nodes
// in overlapping clusters, most edges inside a cluster and the rest anywhere, so that a whole
// graph on screen is a hairball of long edges, the hard case for drawing. Everything is drawn
// from fixed seeds, so every run makes the same files.
#include "TestStudy.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

namespace {

// Graph numbers below smallGraphs are small and the rest large. viewSpec and questionView also
// carry the literals 36 and 38, so changing the number of graphs or views means adjusting those
// two functions as well.
const int smallGraphs = 20, largeGraphs = 2;
const int smallNodes = 10000, smallEdges = 50000;
const int largeNodes = 100000, largeEdges = 500000;
const int viewCount = 40;
// Group questions get the ids 1 to groupCount x questionsPerGroup, here 1 to 100. resultsText
// shuffles in blocks of questionsPerGroup, so it relies on the same two numbers.
const int groupCount = 5, questionsPerGroup = 20;
const int earlierResults = 50;

struct Node {
    double x, y, size, score;
    int community;
};

// A node is known by its index in nodes; edges and subgraph hold such indices. edges and weights
// run in parallel, entry i of one belonging to entry i of the other.
struct GraphData {
    std::vector<Node> nodes;
    std::vector<std::pair<int, int>> edges;
    std::vector<double> weights;
    std::vector<int> subgraph; // nodes of sub-graph 1: the first communities
};

// Both writers index this with community % 10, so communities 0 and 10 get the same colour. A
// small graph has 20 communities and uses each colour for two of them.
const char* const palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// Places community centres, scatters nodes around them, then draws edges until edgeCount distinct
// ones exist. Everything comes from one generator, so adding, removing or reordering a draw
// changes all that follows it and thus the files. edgeCount must not exceed nodeCount x (nodeCount
// - 1) / 2, or the edge loop cannot end; five edges per node need at least 11 nodes.
GraphData makeGraph(int nodeCount, int edgeCount, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The standard leaves the algorithms of the distributions to the library, so the same seed
    // gives the same graph only with the same standard library.
    std::normal_distribution<double> spread(0.0, 1.0);
    GraphData g;
    // 10 000 nodes give 100 / 5 = 20 communities, 100 000 give 316.2 / 5 = 63. The floor of 4
    // keeps tiny graphs clustered and guarantees the three communities of the sub-graph.
    const int communities = std::max(4, int(std::sqrt(double(nodeCount)) / 5));
    // The side of the square holding the centres grows with the root of the node count, which
    // keeps the node density about the same at every size: 10 000 for a small graph, about 31 623
    // for a large one.
    const double extent = 100.0 * std::sqrt(double(nodeCount));
    std::vector<std::pair<double, double>> centres;
    for (int c = 0; c < communities; ++c)
        centres.emplace_back((unit(random) - 0.5) * extent, (unit(random) - 0.5) * extent);
    // A third of the spacing the centres would have on an even grid, used as standard deviation:
    // 10 000 / 4.47 / 3 is about 745 for a small graph. The centres are random and the spread has
    // no bound, so clusters overlap.
    const double radius = extent / std::sqrt(double(communities)) / 3;
    std::vector<std::vector<int>> members(static_cast<std::size_t>(communities));
    g.nodes.resize(std::size_t(nodeCount));
    for (int i = 0; i < nodeCount; ++i) {
        Node& n = g.nodes[std::size_t(i)];
        n.community = int(random() % unsigned(communities));
        n.x = centres[std::size_t(n.community)].first + spread(random) * radius;
        n.y = centres[std::size_t(n.community)].second + spread(random) * radius;
        // Gives the whole sizes 1, 2, 3 and 4, since unit stays below 1.
        n.size = 1.0 + std::floor(unit(random) * 4);
        // Rounded to the four decimals that the writers print, so the files hold the value as
        // drawn. The weights are rounded to three decimals for the same reason.
        n.score = std::round(unit(random) * 1e4) / 1e4;
        members[std::size_t(n.community)].push_back(i);
    }
    // Pairs already joined, as neither output format is given parallel edges. Reserving twice the
    // edge count avoids rehashing while the loop runs.
    std::unordered_set<unsigned long long> seen;
    seen.reserve(std::size_t(edgeCount) * 2);
    while (int(g.edges.size()) < edgeCount) {
        // A pair that is rejected below is drawn afresh from here, so the loop counts accepted
        // edges and not attempts.
        const int s = int(random() % unsigned(nodeCount));
        int t;
        if (unit(random) < 0.85) {
            // The list is never empty, because s itself is in it. When s is alone in its community
            // this draw yields s again and the pair is dropped as a loop.
            const std::vector<int>& same = members[std::size_t(g.nodes[std::size_t(s)].community)];
            t = same[random() % same.size()];
        } else {
            t = int(random() % unsigned(nodeCount));
        }
        if (s == t)
            continue;
        // The smaller index goes into the upper 32 bits and the larger into the lower, so 7-3 and
        // 3-7 both become 3 << 32 | 7 and count as one undirected edge. The edge itself keeps the
        // order in which it was drawn.
        const unsigned long long key = (unsigned long long)std::min(s, t) << 32 | unsigned(std::max(s, t));
        if (!seen.insert(key).second)
            continue;
        g.edges.emplace_back(s, t);
        g.weights.push_back(std::round(unit(random) * 1000) / 1000);
    }
    for (int c = 0; c < std::min(3, communities); ++c)
        g.subgraph.insert(g.subgraph.end(), members[std::size_t(c)].begin(), members[std::size_t(c)].end());
    // The nodes were collected community by community; sorting puts the ids in ascending order for
    // the file.
    std::sort(g.subgraph.begin(), g.subgraph.end());
    return g;
}

// Owns one open file for the length of a scope. A failed open or close prints the reason and ends
// the program, so callers need not check for either.
class Output {
public:
    explicit Output(const std::string& path) : _path(path), _file(std::fopen(path.c_str(), "wb"))
    {
        if (!_file) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    ~Output()
    {
        // Closing flushes what stdio still buffers, so a full disk may show only here.
        if (std::fclose(_file) != 0) {
            std::perror(_path.c_str());
            std::exit(1);
        }
    }
    Output& operator<<(const std::string& text)
    {
        std::fwrite(text.data(), 1, text.size(), _file);
        return *this;
    }
    void printf(const char* format, double a, double b = 0, double c = 0, double d = 0, double e = 0)
    {
        std::fprintf(_file, format, a, b, c, d, e);
    }

private:
    std::string _path;
    FILE* _file;
};

// The node-link JSON that networkx's json.dump(node_link_data(G)) writes, with the sub-graph
// extension of graph.kvo.
void writeKvo(const GraphData& g, const std::string& name, const std::string& path)
{
    Output out(path);
    // The name goes into the JSON unescaped and must not contain quotes or backslashes; the
    // callers pass "graph " and a number.
    out << "{\"directed\": false, \"multigraph\": false, \"graph\": {\"name\": \"" + name + "\"}, \"nodes\": [";
    char buffer[256];
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const Node& n = g.nodes[i];
        // The separator comes before each record except the first, which leaves no trailing comma.
        // snprintf cuts a record that outgrows the buffer, so enlarge the buffer when adding
        // properties. The id is the node's index, which the links and the sub-graph refer to.
        std::snprintf(buffer, sizeof buffer,
                      "%s{\"x\": %.4f, \"y\": %.4f, \"size\": %.1f, \"color\": \"%s\", \"label\": \"n%zu\", "
                      "\"community\": %d, \"score\": %.4f, \"id\": %zu}",
                      i ? ", " : "", n.x, n.y, n.size, palette[n.community % 10], i, n.community, n.score, i);
        out << buffer;
    }
    out << "], \"links\": [";
    for (std::size_t i = 0; i < g.edges.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%s{\"weight\": %.3f, \"source\": %d, \"target\": %d}", i ? ", " : "",
                      g.weights[i], g.edges[i].first, g.edges[i].second);
        out << buffer;
    }
    out << "], \"subgraphs\": [{\"id\": 1, \"name\": \"first communities\", \"nodes\": [";
    for (std::size_t i = 0; i < g.subgraph.size(); ++i)
        out << (i ? ", " : "") + std::to_string(g.subgraph[i]);
    out << "]}]}\n";
}

// Writes the same nodes, edges and rounded values as writeKvo, but not the sub-graph. Each data
// key used below needs its declaration in the header.
void writeGraphml(const GraphData& g, const std::string& path)
{
    Output out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
           "  <key id=\"x\" for=\"node\" attr.name=\"x\" attr.type=\"double\"/>\n"
           "  <key id=\"y\" for=\"node\" attr.name=\"y\" attr.type=\"double\"/>\n"
           "  <key id=\"size\" for=\"node\" attr.name=\"size\" attr.type=\"double\"/>\n"
           "  <key id=\"color\" for=\"node\" attr.name=\"color\" attr.type=\"string\"/>\n"
           "  <key id=\"label\" for=\"node\" attr.name=\"label\" attr.type=\"string\"/>\n"
           "  <key id=\"community\" for=\"node\" attr.name=\"community\" attr.type=\"int\"/>\n"
           "  <key id=\"score\" for=\"node\" attr.name=\"score\" attr.type=\"double\"/>\n"
           "  <key id=\"weight\" for=\"edge\" attr.name=\"weight\" attr.type=\"double\"/>\n"
           "  <graph edgedefault=\"undirected\">\n";
    char buffer[512];
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const Node& n = g.nodes[i];
        // The id is the index with an "n" before it, and the edges below must use the same form to
        // find their ends.
        std::snprintf(buffer, sizeof buffer,
                      "    <node id=\"n%zu\"><data key=\"x\">%.4f</data><data key=\"y\">%.4f</data>"
                      "<data key=\"size\">%.1f</data><data key=\"color\">%s</data><data key=\"label\">n%zu</data>"
                      "<data key=\"community\">%d</data><data key=\"score\">%.4f</data></node>\n",
                      i, n.x, n.y, n.size, palette[n.community % 10], i, n.community, n.score);
        out << buffer;
    }
    for (std::size_t i = 0; i < g.edges.size(); ++i) {
        std::snprintf(buffer, sizeof buffer,
                      "    <edge source=\"n%d\" target=\"n%d\"><data key=\"weight\">%.3f</data></edge>\n",
                      g.edges[i].first, g.edges[i].second, g.weights[i]);
        out << buffer;
    }
    out << "  </graph>\n</graphml>\n";
}

// Creates the folder and its missing parents: "a/b/c" makes "a", then "a/b", then "a/b/c". The
// result of mkdir is ignored because existing parents make it fail; where a folder is really
// missing, opening a file in it with Output stops the program.
void makeFolder(const std::string& path)
{
    std::string partial;
    for (std::size_t at = 0; at != std::string::npos;) {
        // Searching from at + 1 steps over the slash found last, and at the start over the leading
        // slash of an absolute path. After the last slash next is npos, substr takes the whole
        // path and the loop ends.
        const std::size_t next = path.find('/', at + 1);
        partial = path.substr(0, next);
        ::mkdir(partial.c_str(), 0755);
        at = next;
    }
}

// Goes through the shell, so paths in the command need quoting by the caller. Any exit status but
// 0 ends the program, which lets callers treat each step as done.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_study_make: \"%s\" failed\n", command.c_str());
        std::exit(1);
    }
}

std::string graphName(int g)
{
    return std::to_string(g);
}

bool isLarge(int graph)
{
    return graph >= smallGraphs;
}

// View v: the first twenty show the small graphs whole and fitted; the next sixteen show a
// small graph's first communities (sub-graph 1) or a close-up with labels; the last four show
// the large graphs.
struct ViewSpec {
    int graph;
    int subgraph;
    std::string state;
};

// A camera on the graph's first node.
std::string closeUp(const GraphData& graph, const char* zoom, const char* labels)
{
    // The camera takes the node's own coordinates, so there is a node in the middle of the picture
    // wherever the random layout put the clusters.
    const Node& focus = graph.nodes[0];
    char buffer[200];
    // zoom and labels are pasted in as text and must be valid JSON values, such as 0.5 and true.
    std::snprintf(buffer, sizeof buffer,
                  "{\"cameraCenterX\": %.3f, \"cameraCenterY\": %.3f, \"cameraZoom\": %s, \"showLabels\": %s}", focus.x,
                  focus.y, zoom, labels);
    return buffer;
}

ViewSpec viewSpec(int v, const std::vector<GraphData>& graphs)
{
    ViewSpec spec;
    if (v < smallGraphs) {
        spec = {v, 0, v % 2 ? "{\"showLabels\": false}" : "{\"showLabels\": false, \"nodeScale\": 1.5}"};
    } else if (v < 36) {
        // Steps of five modulo 20 give only graphs 0, 5, 10 and 15 in turn. Odd views land on 5
        // and 15 and show the sub-graph; even views land on 0 and 10 and show a close-up.
        const int g = (v - smallGraphs) * 5 % smallGraphs;
        if (v % 2) {
            spec = {g, 1, "{\"showLabels\": false, \"backgroundColor\": {\"color\": \"#f4f4f4ff\"}}"};
        } else {
            spec = {g, 0, closeUp(graphs[std::size_t(g)], "0.5", "true")};
        }
    } else {
        // Alternates between the two large graphs: views 36 and 38 show graph 20, views 37 and 39
        // graph 21. The first pair shows them whole, the second close up, view 39 with the
        // sub-graph only.
        const int g = smallGraphs + (v - 36) % largeGraphs;
        if (v < 38) {
            spec = {g, 0, "{\"showLabels\": false}"};
        } else {
            spec = {g, v == 39 ? 1 : 0, closeUp(graphs[std::size_t(g)], "0.05", "false")};
        }
    }
    return spec;
}

// Pads to two digits so that names sort in numeric order, from 00 to 99.
std::string twoDigits(int v)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", v);
    return buffer;
}

// A node ties for the most links as long as its degree equals the maximum, so any one of the tied
// nodes is right. Without a selection property the list is empty and the answer wrong, as it is
// with two or more nodes selected.
const char* const checkHub =
    "# Right when the participant selected one of the nodes with the most links.\n"
    "def main(graph):\n"
    "    degrees = graph.degrees()\n"
    "    most = max(degrees)\n"
    "    chosen = [n for n, s in zip(graph.nodes(), graph.node_values(\"selection\")) if s] "
    "if graph.has_property(\"selection\") else []\n"
    "    hubs = {n for n, d in zip(graph.nodes(), degrees) if d == most}\n"
    "    print(\"correct\" if len(chosen) == 1 and chosen[0] in hubs else \"wrong\")\n";

const char* const checkSelection =
    "# Right when the participant selected at least one node and every selected node is in the\n"
    "# same community.\n"
    "def main(graph):\n"
    "    if not graph.has_property(\"selection\"):\n"
    "        print(\"wrong\")\n"
    "        return\n"
    "    chosen = [n for n, s in zip(graph.nodes(), graph.node_values(\"selection\")) if s]\n"
    "    communities = {graph.node_value(\"community\", n) for n in chosen}\n"
    "    print(\"correct\" if chosen and len(communities) == 1 else \"wrong\")\n";

// view is an index into the list of views. training leaves out the question's own duration and
// adds an explanation of the right answer.
struct QuestionSpec {
    int id;
    int view;
    bool python;
    bool training;
};

// Varies the attributes by remainders of the id, so that a run meets many combinations while the
// text stays reproducible.
std::string questionXml(const QuestionSpec& q, const std::vector<ViewSpec>& views)
{
    static const char* const interactorSets[][3] = {
        {"InteractorNavigation", nullptr, nullptr},
        {"InteractorNavigation", "InteractorRectangleZoom", nullptr},
        {"InteractorSelection", "InteractorNavigation", "InteractorRectangleZoom"},
    };
    const int k = q.id;
    std::string attributes = " kvoxid=\"" + std::to_string(q.view) + "\"";
    attributes += k % 4 == 1 ? " interactorVisible=\"false\"" : " interactorVisible=\"true\"";
    if (k % 3 == 0)
        attributes += " parameters=\"showLabels=false;nodeScale=1.2\"";
    // Some questions show another graph of the same size in their view.
    const ViewSpec& view = views[std::size_t(q.view)];
    // Limited to views of a whole small graph. Question 3 shows view 14, thus graph 14, and gets
    // graph (14 + 7) % 20 = 1. A shift of 7 modulo 20 never leads back to the same graph.
    if (k % 7 == 3 && view.subgraph == 0 && !isLarge(view.graph))
        attributes += " graph=\"" + graphName((view.graph + 7) % smallGraphs) + "\"";
    // Python questions always take the set with InteractorSelection, since their scripts judge the
    // selected nodes. The others rotate through the three sets.
    const int set = q.python ? 2 : k % 3;
    std::string xml = std::string("    <question id=\"") + std::to_string(k) + "\" anstype=\""
                      + (q.python ? "Python" : "Standard") + "\"" + (q.training ? "" : " duration=\"900\"") + ">\n";
    xml += "      <view" + attributes + ">\n";
    for (const char* interactor : interactorSets[set]) {
        if (interactor)
            xml += std::string("        <interactor>") + interactor + "</interactor>\n";
    }
    xml += "      </view>\n";
    if (q.python) {
        // Python questions in the groups have ids divisible by 6, hence even, and ask for one
        // community. Training question 1001 is odd and asks for the hub.
        const bool hub = k % 2;
        xml += std::string("      <text>") + (hub ? "Select the node with the most links." : "Select nodes of one community.")
               + "</text>\n";
        xml += std::string("      <answers script=\"") + (hub ? "check_hub.py" : "check_selection.py") + "\">\n";
        if (q.training)
            xml += "        <validanswerexplanation>The right nodes are shown in red.</validanswerexplanation>\n";
        xml += "      </answers>\n";
    } else {
        xml += "      <text>How many communities does the highlighted region hold? (question " + std::to_string(k)
               + ")</text>\n";
        // The valid answer follows from the id and is not counted from the graph: id 7 gives 2 + 3
        // = 5. It stays between 2 and 5, the range offered below.
        xml += "      <answers valid=\"" + std::to_string(2 + k % 4) + "\">\n";
        if (q.training)
            xml += "        <validanswerexplanation>Count the colours.</validanswerexplanation>\n";
        for (int a = 2; a < 6; ++a)
            xml += "        <answer>" + std::to_string(a) + "</answer>\n";
        xml += "      </answers>\n";
    }
    xml += "    </question>\n";
    return xml;
}

// Four of five questions show a small graph, one a large one.
int questionView(int q)
{
    // Questions 4, 9, 14 and 19 get views 36, 37, 38 and 39, then the cycle repeats.
    if (q % 5 == 4)
        return 36 + (q / 5) % 4;
    // 7 and 36 share no factor, so the steps jump about instead of walking the views in order: 0,
    // 7, 14, 21. Over the 100 questions each of the 36 views comes up at least once.
    return (q * 7) % 36;
}

// Builds the whole evaluation and appends the group questions' ids to ids in ascending order. The
// training ids start at 1000 to stay clear of these and are not appended, so the earlier results
// do not mention them.
std::string evaluationXml(const std::vector<ViewSpec>& views, std::vector<int>* ids)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<evaluation>\n"
                      "  <configuration>\n"
                      "    <answerduration>900</answerduration>\n"
                      "    <breakevery>1000</breakevery>\n"
                      "    <breaktime>30</breaktime>\n"
                      "    <showRemainingQuestionTime>true</showRemainingQuestionTime>\n"
                      "  </configuration>\n"
                      "  <TrainingQuestions>\n";
    xml += questionXml({1000, 0, false, true}, views);
    xml += questionXml({1001, 2, true, true}, views);
    xml += "  </TrainingQuestions>\n";
    for (int group = 0; group < groupCount; ++group) {
        xml += "  <questionsGroup>\n";
        for (int i = 0; i < questionsPerGroup; ++i) {
            const int q = group * questionsPerGroup + i;
            ids->push_back(q + 1);
            xml += questionXml({q + 1, questionView(q), q % 6 == 5, false}, views);
        }
        xml += "  </questionsGroup>\n";
    }
    xml += "</evaluation>\n";
    return xml;
}

// An earlier participant's results, in the form the run writes them.
std::string resultsText(int participant, std::vector<int> ids)
{
    // Each participant has a seed of their own, 1001 for the first, so the files differ from each
    // other but not from run to run.
    std::mt19937 random(unsigned(1000 + participant));
    std::string text = "#Question order:";
    for (int group = 0; group < groupCount; ++group) {
        // Shuffles inside each group only; the groups keep their order. ids must therefore hold
        // all groupCount x questionsPerGroup entries, group after group.
        std::shuffle(ids.begin() + group * questionsPerGroup, ids.begin() + (group + 1) * questionsPerGroup, random);
    }
    for (int id : ids)
        text += std::to_string(id) + ";";
    text += "\n#Question ID;Answer time;Answer correct?;Answer chosen\n";
    // ids is this function's own copy. It was shuffled for the order line and is sorted again
    // because the table lists the questions by id.
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        // Times run from 5 to 84, about two answers in three count as correct, and the chosen
        // answer is 2 to 5. The three are drawn independently, so the correct flag does not follow
        // from the answer.
        text += std::to_string(id) + ";" + std::to_string(5 + random() % 80) + ";" + (random() % 3 ? "1" : "0") + ";"
                + std::to_string(2 + random() % 4) + "\n";
    }
    return text;
}

// A study of one graph shown in many views, as a study of one large network is made: 100 views
// (the graph whole, its first communities, close-ups at different zooms) and 150 questions, so
// that 100 show a view for the first time and 50 one shown before.
const int manyViews = 100;
// The number of questions must be a multiple of the group size, or the last group is never closed.
// Here it makes six groups.
const int manyViewsQuestions = 150, manyViewsPerGroup = 25;

// Of every ten views the first shows the graph whole, the second is meant for the sub-graph and
// the other eight are close-ups. The caller picks the sub-graph by the same test, v % 10 == 1, so
// the two must change together.
std::string manyViewsState(int v, const GraphData& g, double fittedZoom)
{
    if (v % 10 == 0)
        return v % 20 ? "{\"showLabels\": false, \"nodeScale\": 1.5}" : "{\"showLabels\": false}";
    if (v % 10 == 1)
        return "{\"showLabels\": false, \"backgroundColor\": {\"color\": \"#f4f4f4ff\"}}";
    // Multiplying by a large prime spreads the focus over the node indices: with 10 000 nodes view
    // 2 looks at 15838 % 10000 = node 5838.
    const Node& focus = g.nodes[std::size_t(v) * 7919 % g.nodes.size()];
    // The shift gives the factors 2, 4, 8 and 16 for v % 4 from 0 to 3: view 2 gets 2 << 2 = 8
    // times the fitted zoom. Labels are on only at the closest step, 16.
    const double zoom = fittedZoom * (2 << (v % 4)); // 4 to 32 times the whole graph's zoom
    char buffer[200];
    std::snprintf(buffer, sizeof buffer,
                  "{\"cameraCenterX\": %.3f, \"cameraCenterY\": %.3f, \"cameraZoom\": %.6f, \"showLabels\": %s}",
                  focus.x, focus.y, zoom, v % 4 == 3 ? "true" : "false");
    return buffer;
}

// The plainer counterpart of questionXml: no parameters and no exchanged graph. Python questions
// add InteractorSelection, because check_hub.py reads the selection.
std::string manyViewsQuestion(int id, int view, bool python, bool training)
{
    std::string xml = std::string("    <question id=\"") + std::to_string(id) + "\" anstype=\""
                      + (python ? "Python" : "Standard") + "\"" + (training ? "" : " duration=\"900\"") + ">\n";
    xml += "      <view kvoxid=\"" + std::to_string(view) + "\" interactorVisible=\"true\">\n";
    xml += python ? "        <interactor>InteractorSelection</interactor>\n" : "";
    xml += "        <interactor>InteractorNavigation</interactor>\n      </view>\n";
    if (python) {
        xml += "      <text>Select the node with the most links.</text>\n"
               "      <answers script=\"check_hub.py\">\n";
        if (training)
            xml += "        <validanswerexplanation>The right nodes are shown in red.</validanswerexplanation>\n";
        xml += "      </answers>\n";
    } else {
        xml += "      <text>How many communities does the view show? (question " + std::to_string(id) + ")</text>\n";
        xml += "      <answers valid=\"" + std::to_string(2 + id % 4) + "\">\n";
        if (training)
            xml += "        <validanswerexplanation>Count the colours.</validanswerexplanation>\n";
        for (int a = 2; a < 6; ++a)
            xml += "        <answer>" + std::to_string(a) + "</answer>\n";
        xml += "      </answers>\n";
    }
    return xml + "    </question>\n";
}

// Writes the graph file itself, lets the builder write the views, evaluation and script into the
// same tree, then zips the tree. Returns the exit code for main.
int makeManyViewsStudy(const std::string& folder, int nodes)
{
    const std::string tree = folder + "/tree";
    // Removing the tree keeps files of an earlier run out of the archive. The archive must go too,
    // because zip adds to an existing one instead of replacing it.
    run("rm -rf '" + tree + "' '" + folder + "/study.kvox'");
    const GraphData g = makeGraph(nodes, 5 * nodes, 7);
    makeFolder(tree + "/graphs/0");
    writeKvo(g, "graph 0", tree + "/graphs/0/graph.kvo");
    // The whole graph in a 1520 x 1040 view: about what fitting it gives.
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const Node& n : g.nodes) {
        x0 = std::min(x0, n.x), x1 = std::max(x1, n.x);
        y0 = std::min(y0, n.y), y1 = std::max(y1, n.y);
    }
    // The smaller ratio makes both sides fit. A box of 12 000 x 13 000 gives min(0.127, 0.080), so
    // the height decides.
    const double fittedZoom = std::min(1520 / (x1 - x0), 1040 / (y1 - y0));
    TestStudy::Archive study;
    for (int v = 0; v < manyViews; ++v) {
        study.view(QString::fromStdString(twoDigits(v)),
                   TestStudy::view(QStringLiteral("0"), QByteArray::fromStdString(manyViewsState(v, g, fittedZoom)),
                                   v % 10 == 1 ? QStringLiteral("1") : QStringLiteral("0")));
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<evaluation>\n"
                      "  <configuration>\n"
                      "    <answerduration>900</answerduration>\n"
                      "    <breakevery>1000</breakevery>\n"
                      "    <breaktime>30</breaktime>\n"
                      "    <showRemainingQuestionTime>true</showRemainingQuestionTime>\n"
                      "  </configuration>\n"
                      "  <TrainingQuestions>\n";
    xml += manyViewsQuestion(1000, 0, false, true);
    xml += manyViewsQuestion(1001, 1, true, true);
    xml += "  </TrainingQuestions>\n";
    for (int q = 0; q < manyViewsQuestions; ++q) {
        if (q % manyViewsPerGroup == 0)
            xml += "  <questionsGroup>\n";
        // The remainder sends questions 101 to 150 back to views 0 to 49, which are then shown a
        // second time.
        xml += manyViewsQuestion(q + 1, q % manyViews, q % 6 == 5, false);
        if (q % manyViewsPerGroup == manyViewsPerGroup - 1)
            xml += "  </questionsGroup>\n";
    }
    xml += "</evaluation>\n";
    study.evaluation(QByteArray::fromStdString(xml)).script(QStringLiteral("check_hub.py"), checkHub);
    if (!study.writeFolder(QString::fromStdString(tree))) {
        std::fprintf(stderr, "bench_study_make: cannot write %s\n", tree.c_str());
        return 1;
    }
    // Stays empty, as this study has no earlier participants; zip -r still records the folder.
    makeFolder(tree + "/results");
    // Has to come before zip, which stores the modification times in the archive.
    run("find '" + tree + "' -exec touch -d '2 hours ago' {} +");
    // Changing into the tree makes the archive's paths relative to it, and writing to the parent
    // folder keeps the archive from packing itself. The cd affects only the shell that run starts.
    run("cd '" + tree + "' && zip -q -r ../study.kvox .");
    std::printf("%s/study.kvox\n", folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "views")
        return makeManyViewsStudy(argv[2], std::atoi(argv[3]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_study_make FOLDER\n       bench_study_make views FOLDER NODES\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string tree = folder + "/tree";
    run("rm -rf '" + tree + "' '" + folder + "/graphml' '" + folder + "/study.kvox'");
    makeFolder(folder + "/graphml");

    // Kept after writing because viewSpec reads the first node of a graph for its close-ups.
    std::vector<GraphData> graphs;
    for (int g = 0; g < smallGraphs + largeGraphs; ++g) {
        // Seeds run from 1 to 22, one per graph, so graphs of equal size still differ.
        graphs.push_back(isLarge(g) ? makeGraph(largeNodes, largeEdges, unsigned(g) + 1)
                                    : makeGraph(smallNodes, smallEdges, unsigned(g) + 1));
        const std::string dir = tree + "/graphs/" + graphName(g);
        makeFolder(dir);
        writeKvo(graphs.back(), "graph " + graphName(g), dir + "/graph.kvo");
        writeGraphml(graphs.back(), folder + "/graphml/" + graphName(g) + ".graphml");
    }

    // The graphs are too large to hold: they are streamed above, the rest goes through the builder.
    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    const auto bytes = [](const std::string& text) { return QByteArray::fromStdString(text); };
    TestStudy::Archive study;
    std::vector<ViewSpec> views;
    for (int v = 0; v < viewCount; ++v) {
        views.push_back(viewSpec(v, graphs));
        study.view(q(twoDigits(v)), TestStudy::view(q(graphName(views.back().graph)), bytes(views.back().state),
                                                    QString::number(views.back().subgraph)));
    }

    // Filled by evaluationXml and then read by resultsText, so the evaluation has to be built
    // before the results.
    std::vector<int> ids;
    study.evaluation(bytes(evaluationXml(views, &ids)))
        .script(QStringLiteral("check_hub.py"), checkHub)
        .script(QStringLiteral("check_selection.py"), checkSelection);
    for (int p = 1; p <= earlierResults; ++p)
        study.results(q("participant" + twoDigits(p)), bytes(resultsText(p, ids)));
    if (!study.writeFolder(q(tree))) {
        std::fprintf(stderr, "bench_study_make: cannot write %s\n", tree.c_str());
        return 1;
    }

    // A study is prepared well before it is run: its files are not fresh.
    run("find '" + tree + "' -exec touch -d '2 hours ago' {} +");
    run("cd '" + tree + "' && zip -q -r ../study.kvox .");
    std::printf("%s/study.kvox\n", folder.c_str());
    return 0;
}
