#pragma once

#include <string>

namespace kvo {

struct Color {
    unsigned char r = 0, g = 0, b = 0, a = 255;

    Color() = default;
    Color(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha = 255)
        : r(red), g(green), b(blue), a(alpha) {}

    // "#rrggbb" or "#rrggbbaa"; case-insensitive.
    static bool fromString(const std::string& text, Color& color);
    std::string toString() const;

    // How a node or an edge without a colour looks: the node-link view's default look, the
    // defaults of a new "color" property, and what graph.kvo's elements without "color" read as.
    static Color nodeDefault() { return Color(72, 120, 176); }
    static Color edgeDefault() { return Color(160, 160, 160); }

    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Color& o) const { return !(*this == o); }
};

} // namespace kvo
