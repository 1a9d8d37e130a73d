#pragma once

#include <functional>
#include <utility>
#include <vector>

// A force-directed layout for large connected graphs: the graph is coarsened by matching
// neighbours until a few dozen nodes are left, the coarsest graph is laid out, and each finer
// graph starts from its coarser one's drawing and is refined by a spring-electrical model whose
// repulsion is approximated by a quadtree (Barnes-Hut). The work is spread over threads, yet the
// result depends only on the graph and the seed: every node's move is computed from the positions
// of the previous step and every sum is taken in a fixed order.
//
// nodes: the node count; edges: pairs of indices below it (self-loops and repeats are ignored).
// progress, when set, is told the fraction done, from 0 to 1. threads: how many to use at most
// (0: as many as the machine has, up to 8).
void multilevelLayout(int nodes, const std::vector<std::pair<int, int>>& edges, unsigned long seed,
                      std::vector<double>* x, std::vector<double>* y,
                      const std::function<void(double)>& progress = {}, int threads = 0);
