/*
 * Places the nodes of a graph in the plane by force simulation over a chain of ever smaller
 * graphs. The input becomes the finest level, nodes are merged level by level until few remain,
 * and the smallest graph is laid out from random positions. Each finer level then starts from the
 * scaled positions of the one below and is refined in turn. One random generator runs through the
 * merging, the first placement and the jitter in that order, so moving a draw changes every later
 * result. Forces are computed on several threads, while random draws and progress calls stay on
 * the calling thread.
 */
#include "MultilevelLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>

namespace {

// The spring-electrical model with a natural length of 1: attraction d^2 along an edge,
// repulsion kRepulsion / d between every two nodes.
const double kRepulsion = 0.2;
// A quadtree cell whose width is below kTheta times its distance acts as one body.
const double kTheta = 1.2;
// Merging goes on while a level has more nodes than this. The coarsest level can still be larger,
// since merging also ends when a round hardly shrinks the graph.
const int kCoarsest = 50;
// The work of a step is cut into this many blocks whatever the number of threads, so that the
// sums over blocks are always taken alike.
const int kBlocks = 256;
// Budget of node moves per level: large levels get fewer steps, as their coarser levels have
// already placed them.
const double kMovesPerLevel = 2e7;

// Adjacency in compressed rows: the neighbours of u are adjacent[start[u]] up to, not including,
// adjacent[start[u + 1]], and each edge is held in both directions.
struct Level {
    int n = 0;
    std::vector<int> start; // n + 1 offsets into adjacent
    std::vector<int> adjacent;
    // Used only to choose partners while merging, which keeps clusters even in size. The force
    // model counts every node of a level as mass 1.
    std::vector<int> weight; // nodes of the original graph it holds
    std::vector<int> coarse; // each node's node in the next coarser level
};

// The shift keeps the top 53 bits, as many as a double holds exactly, so the result lies in [0, 1)
// and never rounds up to 1. The engine's output is fixed by the standard, unlike that of the
// library's distributions.
double unit(std::mt19937_64& random)
{
    return double(random() >> 11) * (1.0 / 9007199254740992.0);
}

// Sorts each node's neighbours and drops repeats.
void compactRows(Level& level)
{
    // Rows are packed in place. This works because out never passes k, and because start[u + 1]
    // still holds its old value when row u reads its end.
    int out = 0;
    for (int u = 0; u < level.n; ++u) {
        const int begin = level.start[std::size_t(u)], end = level.start[std::size_t(u) + 1];
        std::sort(level.adjacent.begin() + begin, level.adjacent.begin() + end);
        level.start[std::size_t(u)] = out;
        for (int k = begin; k < end; ++k) {
            if (k == begin || level.adjacent[std::size_t(k)] != level.adjacent[std::size_t(k) - 1])
                level.adjacent[std::size_t(out++)] = level.adjacent[std::size_t(k)];
        }
    }
    level.start[std::size_t(level.n)] = out;
    level.adjacent.resize(std::size_t(out));
}

// End points index the arrays directly, so they must lie in [0, n). Self-loops are skipped and
// repeated edges count once: with n = 3, the edges (0,1), (0,2), (0,1) first give starts 0, 3, 5,
// 6, and after compacting starts 0, 2, 3, 4 with neighbours 1, 2, 0, 0.
Level fromEdges(int n, const std::vector<std::pair<int, int>>& edges)
{
    Level level;
    level.n = n;
    level.start.assign(std::size_t(n) + 1, 0);
    for (const auto& e : edges) {
        if (e.first != e.second) {
            // Counts are stored one place ahead, so that the running sum below turns them into row
            // starts. Both loops must skip the same edges, or the rows would not fill exactly.
            ++level.start[std::size_t(e.first) + 1];
            ++level.start[std::size_t(e.second) + 1];
        }
    }
    for (int u = 0; u < n; ++u)
        level.start[std::size_t(u) + 1] += level.start[std::size_t(u)];
    level.adjacent.resize(std::size_t(level.start[std::size_t(n)]));
    // A copy of the row starts serves as write positions, leaving start itself intact.
    std::vector<int> fill(level.start.begin(), level.start.end() - 1);
    for (const auto& e : edges) {
        if (e.first != e.second) {
            level.adjacent[std::size_t(fill[std::size_t(e.first)]++)] = e.second;
            level.adjacent[std::size_t(fill[std::size_t(e.second)]++)] = e.first;
        }
    }
    compactRows(level);
    level.weight.assign(std::size_t(n), 1);
    return level;
}

// Each node is matched with its lightest free neighbour, in a random order; a node left over
// (its neighbours all taken) joins its lightest neighbouring pair, so that stars shrink too.
Level coarsen(Level& fine, std::mt19937_64& random)
{
    const int n = fine.n;
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        order[std::size_t(i)] = i;
    // A Fisher-Yates shuffle written out, since std::shuffle may give different orders in
    // different standard libraries for the same seed.
    for (int i = n - 1; i > 0; --i)
        std::swap(order[std::size_t(i)], order[std::size_t(random() % std::uint64_t(i + 1))]);

    std::vector<int>& cluster = fine.coarse;
    cluster.assign(std::size_t(n), -1);
    Level coarse;
    for (int u : order) {
        if (cluster[std::size_t(u)] >= 0)
            continue;
        int best = -1;
        for (int k = fine.start[std::size_t(u)]; k < fine.start[std::size_t(u) + 1]; ++k) {
            const int v = fine.adjacent[std::size_t(k)];
            // The strict comparison keeps the first of equally light neighbours, which is the
            // lowest index because rows are sorted.
            if (cluster[std::size_t(v)] < 0 && (best < 0 || fine.weight[std::size_t(v)] < fine.weight[std::size_t(best)]))
                best = v;
        }
        if (best < 0)
            continue;
        cluster[std::size_t(u)] = cluster[std::size_t(best)] = coarse.n++;
        coarse.weight.push_back(fine.weight[std::size_t(u)] + fine.weight[std::size_t(best)]);
    }
    // Every neighbour of a node left over here was matched in the first pass. In a star of one
    // centre and four leaves, the centre pairs with one leaf and the other three join them, giving
    // one cluster of weight 5.
    for (int u : order) {
        if (cluster[std::size_t(u)] >= 0)
            continue;
        int best = -1;
        for (int k = fine.start[std::size_t(u)]; k < fine.start[std::size_t(u) + 1]; ++k) {
            const int c = cluster[std::size_t(fine.adjacent[std::size_t(k)])];
            if (c >= 0 && (best < 0 || coarse.weight[std::size_t(c)] < coarse.weight[std::size_t(best)]))
                best = c;
        }
        // Only a node without neighbours gets here. It becomes a cluster of its own, starting at
        // weight 0 because its weight is added below.
        if (best < 0) {
            best = coarse.n++;
            coarse.weight.push_back(0);
        }
        cluster[std::size_t(u)] = best;
        coarse.weight[std::size_t(best)] += fine.weight[std::size_t(u)];
    }

    coarse.start.assign(std::size_t(coarse.n) + 1, 0);
    for (int u = 0; u < n; ++u) {
        for (int k = fine.start[std::size_t(u)]; k < fine.start[std::size_t(u) + 1]; ++k) {
            // Edges inside a cluster vanish. Several fine edges between the same two clusters are
            // counted separately here and reduced to one by compactRows.
            if (cluster[std::size_t(fine.adjacent[std::size_t(k)])] != cluster[std::size_t(u)])
                ++coarse.start[std::size_t(cluster[std::size_t(u)]) + 1];
        }
    }
    for (int c = 0; c < coarse.n; ++c)
        coarse.start[std::size_t(c) + 1] += coarse.start[std::size_t(c)];
    coarse.adjacent.resize(std::size_t(coarse.start[std::size_t(coarse.n)]));
    std::vector<int> fill(coarse.start.begin(), coarse.start.end() - 1);
    for (int u = 0; u < n; ++u) {
        const int cu = cluster[std::size_t(u)];
        for (int k = fine.start[std::size_t(u)]; k < fine.start[std::size_t(u) + 1]; ++k) {
            const int cv = cluster[std::size_t(fine.adjacent[std::size_t(k)])];
            if (cv != cu)
                coarse.adjacent[std::size_t(fill[std::size_t(cu)]++)] = cv;
        }
    }
    compactRows(coarse);
    return coarse;
}

// Runs work(block, begin, end) over [0, count) cut into fixed blocks, on several threads.
template <typename Work>
void inBlocks(int count, int blocks, int threads, Work&& work)
{
    // Threads, the caller among them, take the next block number from this counter until none is
    // left. Work is called concurrently, so it may write only to data belonging to its own block
    // or nodes.
    std::atomic<int> next{0};
    const auto worker = [&] {
        // The 64-bit product cannot overflow, and each block ends where the next begins: 1000
        // items in 256 blocks give [0, 3), then [3, 7).
        for (int b = next++; b < blocks; b = next++)
            work(b, int(std::int64_t(count) * b / blocks), int(std::int64_t(count) * (b + 1) / blocks));
    };
    if (count < 1024)
        threads = 1;
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool)
        thread.join();
}

// A complete quadtree over the nodes' bounding square, kept as one grid per depth (depth d has
// 2^d x 2^d cells): the mass and the sum of positions of the nodes in each cell.
class Quadtree {
public:
    // Must run again whenever positions change, before repulsion is called with the same arrays.
    // It needs at least one node.
    void build(const std::vector<double>& x, const std::vector<double>& y)
    {
        const int n = int(x.size());
        _depth = 1;
        // Picks the smallest depth whose cells number at least n / 2, capped at 11. For 1000 nodes
        // that is depth 5, as 4^4 = 256 is below 500 and 4^5 = 1024 is not.
        while (_depth < 11 && (std::int64_t(1) << (2 * _depth)) < n / 2)
            ++_depth;
        double minX = x[0], maxX = x[0], minY = y[0], maxY = y[0];
        for (int i = 1; i < n; ++i) {
            minX = std::min(minX, x[std::size_t(i)]);
            maxX = std::max(maxX, x[std::size_t(i)]);
            minY = std::min(minY, y[std::size_t(i)]);
            maxY = std::max(maxY, y[std::size_t(i)]);
        }
        // The lower bound avoids dividing by zero when all nodes share one spot. The slight
        // widening, with the clamp to cells - 1 below, keeps the outermost nodes inside the grid.
        _side = std::max({maxX - minX, maxY - minY, 1e-9}) * (1 + 1e-9);
        _x0 = minX;
        _y0 = minY;
        const int cells = 1 << _depth;
        _mass.resize(std::size_t(_depth) + 1);
        _sumX.resize(std::size_t(_depth) + 1);
        _sumY.resize(std::size_t(_depth) + 1);
        for (int d = 0; d <= _depth; ++d) {
            const std::size_t count = std::size_t(1) << (2 * d);
            _mass[std::size_t(d)].assign(count, 0.0);
            _sumX[std::size_t(d)].assign(count, 0.0);
            _sumY[std::size_t(d)].assign(count, 0.0);
        }
        _cellX.resize(std::size_t(n));
        _cellY.resize(std::size_t(n));
        _start.assign(std::size_t(cells) * std::size_t(cells) + 1, 0);
        for (int i = 0; i < n; ++i) {
            _cellX[std::size_t(i)] = std::min(cells - 1, int((x[std::size_t(i)] - _x0) / _side * cells));
            _cellY[std::size_t(i)] = std::min(cells - 1, int((y[std::size_t(i)] - _y0) / _side * cells));
            const std::size_t cell = std::size_t(_cellY[std::size_t(i)]) * std::size_t(cells) + std::size_t(_cellX[std::size_t(i)]);
            ++_start[cell + 1];
            _mass[std::size_t(_depth)][cell] += 1;
            _sumX[std::size_t(_depth)][cell] += x[std::size_t(i)];
            _sumY[std::size_t(_depth)][cell] += y[std::size_t(i)];
        }
        for (std::size_t c = 1; c < _start.size(); ++c)
            _start[c] += _start[c - 1];
        // A counting sort by leaf cell: the nodes of cell c end up in _points from _start[c] to
        // _start[c + 1].
        _points.resize(std::size_t(n));
        std::vector<int> fill(_start.begin(), _start.end() - 1);
        for (int i = 0; i < n; ++i)
            _points[std::size_t(fill[std::size_t(_cellY[std::size_t(i)]) * std::size_t(cells) + std::size_t(_cellX[std::size_t(i)])]++)] = i;
        // Goes from the leaves up, as each parent sums four children that must be complete. Cell
        // (1, 0) at depth 1 gathers (2, 0), (3, 0), (2, 1) and (3, 1) at depth 2.
        for (int d = _depth - 1; d >= 0; --d) {
            const int side = 1 << d;
            for (int cy = 0; cy < side; ++cy) {
                for (int cx = 0; cx < side; ++cx) {
                    const std::size_t parent = std::size_t(cy) * std::size_t(side) + std::size_t(cx);
                    for (int k = 0; k < 4; ++k) {
                        const std::size_t child = std::size_t(2 * cy + (k >> 1)) * std::size_t(2 * side) + std::size_t(2 * cx + (k & 1));
                        _mass[std::size_t(d)][parent] += _mass[std::size_t(d) + 1][child];
                        _sumX[std::size_t(d)][parent] += _sumX[std::size_t(d) + 1][child];
                        _sumY[std::size_t(d)][parent] += _sumY[std::size_t(d) + 1][child];
                    }
                }
            }
        }
    }

    // The repulsion on node i, added to fx and fy.
    void repulsion(int i, const std::vector<double>& x, const std::vector<double>& y, double* fx, double* fy) const
    {
        struct Cell {
            int depth, cx, cy;
        };
        // Each opened cell takes one entry off and puts four on, so the stack grows by at most
        // three per depth: 1 + 3 * 11 = 34 entries at the deepest tree. A higher depth cap must be
        // checked against this size.
        Cell stack[4 * 12 + 4];
        int top = 0;
        stack[top++] = {0, 0, 0};
        const double px = x[std::size_t(i)], py = y[std::size_t(i)];
        double sx = 0, sy = 0;
        while (top > 0) {
            const Cell cell = stack[--top];
            const int side = 1 << cell.depth;
            const std::size_t index = std::size_t(cell.cy) * std::size_t(side) + std::size_t(cell.cx);
            const double mass = _mass[std::size_t(cell.depth)][index];
            if (mass == 0)
                continue;
            if (cell.depth == _depth) {
                for (int k = _start[index]; k < _start[index + 1]; ++k) {
                    const int j = _points[std::size_t(k)];
                    if (j == i)
                        continue;
                    double dx = px - x[std::size_t(j)], dy = py - y[std::size_t(j)];
                    double d2 = dx * dx + dy * dy;
                    if (d2 < 1e-18) {
                        // Two nodes on one spot: pushed apart in opposite directions.
                        dx = i < j ? -1e-3 : 1e-3;
                        // The parity of i ^ j is the same seen from either node, so both choose
                        // the same diagonal and their pushes cancel.
                        dy = (i ^ j) & 1 ? dx : -dx;
                        d2 = dx * dx + dy * dy;
                    }
                    // Dividing by the squared distance gives a vector of length 1 / d: an offset
                    // of (3, 4) adds (0.12, 0.16), whose length is 0.2.
                    sx += dx / d2;
                    sy += dy / d2;
                }
                continue;
            }
            const int shift = _depth - cell.depth;
            // Shifting a leaf column or row gives its ancestor's at this depth. A cell holding i
            // is always opened, as its centre of mass would include i itself.
            const bool holdsI = (_cellX[std::size_t(i)] >> shift) == cell.cx && (_cellY[std::size_t(i)] >> shift) == cell.cy;
            if (!holdsI) {
                const double dx = px - _sumX[std::size_t(cell.depth)][index] / mass;
                const double dy = py - _sumY[std::size_t(cell.depth)][index] / mass;
                const double d2 = dx * dx + dy * dy;
                const double width = _side / side;
                // Compares squares to save a root. A cell 6 wide at distance 6 is taken whole (36
                // < 51.84), while at distance 4 it is opened (36 > 23.04). At distance 0 the test
                // fails, so nothing is divided by zero.
                if (width * width < kTheta * kTheta * d2) {
                    sx += mass * dx / d2;
                    sy += mass * dy / d2;
                    continue;
                }
            }
            for (int k = 0; k < 4; ++k)
                stack[top++] = {cell.depth + 1, 2 * cell.cx + (k & 1), 2 * cell.cy + (k >> 1)};
        }
        *fx += kRepulsion * sx;
        *fy += kRepulsion * sy;
    }

private:
    int _depth = 1;
    double _x0 = 0, _y0 = 0, _side = 1;
    std::vector<std::vector<double>> _mass, _sumX, _sumY;
    std::vector<int> _cellX, _cellY;
    std::vector<int> _start, _points;
};

// Moves every node along its force by the step, which grows after five steps in a row that
// lowered the energy and shrinks after one that did not.
void refine(const Level& level, std::vector<double>& x, std::vector<double>& y, int steps, double step, int threads,
            const std::function<void()>& afterStep)
{
    const int n = level.n;
    // New positions go to separate arrays, so every force in a step sees the old ones and the
    // result does not depend on which thread moves a node first.
    std::vector<double> nx(static_cast<std::size_t>(n)), ny(static_cast<std::size_t>(n));
    std::vector<double> blockEnergy(kBlocks);
    const int blocks = std::min(kBlocks, n);
    Quadtree tree;
    double energy = std::numeric_limits<double>::infinity();
    int lowered = 0;
    const double largest = step;
    // Ends early once the step is tiny: shrinking from 1.0 at every turn, it stops after 66 steps.
    // Callers therefore cannot count on afterStep running the full number of times.
    for (int s = 0; s < steps && step > 1e-3; ++s) {
        tree.build(x, y);
        inBlocks(n, blocks, threads, [&](int block, int begin, int end) {
            double sum = 0;
            for (int i = begin; i < end; ++i) {
                double fx = 0, fy = 0;
                const double px = x[std::size_t(i)], py = y[std::size_t(i)];
                for (int k = level.start[std::size_t(i)]; k < level.start[std::size_t(i) + 1]; ++k) {
                    const int j = level.adjacent[std::size_t(k)];
                    const double dx = x[std::size_t(j)] - px, dy = y[std::size_t(j)] - py;
                    const double d = std::sqrt(dx * dx + dy * dy);
                    // Offset times distance has length d^2, the attraction of the model.
                    fx += dx * d;
                    fy += dy * d;
                }
                tree.repulsion(i, x, y, &fx, &fy);
                const double length = std::sqrt(fx * fx + fy * fy);
                sum += length * length;
                if (length > 0) {
                    // The force gives only the direction; its strength does not matter, and the
                    // node moves exactly one step length. A zero force is handled apart, as it has
                    // no direction.
                    nx[std::size_t(i)] = px + step * fx / length;
                    ny[std::size_t(i)] = py + step * fy / length;
                } else {
                    nx[std::size_t(i)] = px;
                    ny[std::size_t(i)] = py;
                }
            }
            blockEnergy[std::size_t(block)] = sum;
        });
        x.swap(nx);
        y.swap(ny);
        double total = 0;
        // Added in block order rather than as threads finish, since rounding depends on the order
        // and this total steers the step length.
        for (int b = 0; b < blocks; ++b)
            total += blockEnergy[std::size_t(b)];
        // The total is the sum of squared forces at the positions before this move. The first step
        // compares with infinity and so counts as lowered.
        if (total < energy) {
            if (++lowered >= 5) {
                lowered = 0;
                step = std::min(largest, step / 0.9);
            }
        } else {
            lowered = 0;
            step *= 0.9;
        }
        energy = total;
        if (afterStep)
            afterStep();
    }
}

int stepsFor(int n, bool coarsest)
{
    if (coarsest)
        return 500;
    // Levels of up to 200,000 nodes get 100 steps, 500,000 nodes get 40, and a million or more get
    // 20.
    return int(std::max(20.0, std::min(100.0, kMovesPerLevel / n)));
}

} // namespace

void multilevelLayout(int nodes, const std::vector<std::pair<int, int>>& edges, unsigned long seed,
                      std::vector<double>* x, std::vector<double>* y, const std::function<void(double)>& progress, int threads)
{
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
    if (threads <= 0)
        threads = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    std::mt19937_64 random(seed);
    std::vector<Level> levels;
    levels.push_back(fromEdges(nodes, edges));
    while (levels.back().n > kCoarsest) {
        // Held in a local first: coarsen writes the node mapping into the last level by reference,
        // and push_back may move the levels.
        Level coarse = coarsen(levels.back(), random);
        // Stops when a round removes less than 5% of the nodes. A graph of 100 nodes without edges
        // would otherwise never shrink and the loop would not end.
        if (coarse.n > levels.back().n * 0.95)
            break;
        levels.push_back(std::move(coarse));
    }

    double total = 0, done = 0;
    // Progress is measured in planned node moves. Refinement may stop early, so done can stay
    // below total, and the final call reports 1.0 itself.
    for (std::size_t l = 0; l < levels.size(); ++l)
        total += double(levels[l].n) * stepsFor(levels[l].n, l + 1 == levels.size());
    const auto tick = [&](int n) {
        done += n;
        if (progress)
            progress(std::min(1.0, done / total));
    };

    const Level& coarsest = levels.back();
    std::vector<double> px(static_cast<std::size_t>(coarsest.n)), py(static_cast<std::size_t>(coarsest.n));
    // The starting square has an area equal to the number of nodes, one node per unit of area on
    // average.
    const double side = std::sqrt(double(coarsest.n));
    for (int i = 0; i < coarsest.n; ++i) {
        px[std::size_t(i)] = side * unit(random);
        py[std::size_t(i)] = side * unit(random);
    }
    refine(coarsest, px, py, stepsFor(coarsest.n, true), 1.0, threads, [&] { tick(coarsest.n); });
    // The test comes before the decrement, so with three levels the body runs for 1 and then 0,
    // and with one level not at all.
    for (std::size_t l = levels.size() - 1; l-- > 0;) {
        const Level& fine = levels[l];
        // Keeps the density when nodes are added: going from 500 to 1000 nodes stretches positions
        // by about 1.414.
        const double scale = std::sqrt(double(fine.n) / levels[l + 1].n);
        std::vector<double> fx(static_cast<std::size_t>(fine.n)), fy(static_cast<std::size_t>(fine.n));
        for (int i = 0; i < fine.n; ++i) {
            const int c = fine.coarse[std::size_t(i)];
            // Nodes merged into one would start on the same spot; the jitter of up to 0.1 either
            // way separates them.
            fx[std::size_t(i)] = px[std::size_t(c)] * scale + 0.2 * (unit(random) - 0.5);
            fy[std::size_t(i)] = py[std::size_t(c)] * scale + 0.2 * (unit(random) - 0.5);
        }
        px.swap(fx);
        py.swap(fy);
        // Starts with half the step of the coarsest level, as these nodes already have rough
        // positions that long moves would disturb.
        refine(fine, px, py, stepsFor(fine.n, false), 0.5, threads, [&] { tick(fine.n); });
    }
    if (progress)
        progress(1.0);
    x->swap(px);
    y->swap(py);
}
