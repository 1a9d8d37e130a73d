/*
 * Small value types that name graph elements by integer id, plus a plain pair of doubles for
 * positions. A default-constructed node or edge holds UINT_MAX, which isValid() reports as no
 * element; comparison and hashing use the id alone, so they work as keys in ordered and unordered
 * containers. Node and edge stay separate types, so one does not pass for the other.
 */
#pragma once

#include <climits>
#include <functional>

namespace kvo {

struct node {
    unsigned int id = UINT_MAX;
    node() = default;
    explicit node(unsigned int i) : id(i) {}
    bool isValid() const { return id != UINT_MAX; }
    bool operator==(const node& o) const { return id == o.id; }
    bool operator!=(const node& o) const { return id != o.id; }
    bool operator<(const node& o) const { return id < o.id; }
};

struct edge {
    unsigned int id = UINT_MAX;
    edge() = default;
    explicit edge(unsigned int i) : id(i) {}
    bool isValid() const { return id != UINT_MAX; }
    bool operator==(const edge& o) const { return id == o.id; }
    bool operator!=(const edge& o) const { return id != o.id; }
    bool operator<(const edge& o) const { return id < o.id; }
};

struct Coord {
    double x = 0, y = 0;
    Coord() = default;
    Coord(double xx, double yy) : x(xx), y(yy) {}
    bool operator==(const Coord& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Coord& o) const { return !(*this == o); }
};

} // namespace kvo

template <> struct std::hash<kvo::node> {
    std::size_t operator()(const kvo::node& n) const noexcept { return n.id; }
};
template <> struct std::hash<kvo::edge> {
    std::size_t operator()(const kvo::edge& e) const noexcept { return e.id; }
};
