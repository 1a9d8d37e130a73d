/*
 * Converts colours to and from hexadecimal text, two digits to a channel, with the alpha pair
 * optional in both directions.
 */
#include "Color.h"

namespace kvo {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// color is assigned only after every digit has been accepted, so a failed call leaves it
// untouched.
bool Color::fromString(const std::string& text, Color& color)
{
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
        return false;
    unsigned char parts[4] = {0, 0, 0, 255};
    // The text #ff800040 gives 255, 128, 0 and 64; with seven characters parts[3] keeps its 255.
    for (std::size_t i = 1, p = 0; i < text.size(); i += 2, ++p) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        parts[p] = static_cast<unsigned char>(hi * 16 + lo);
    }
    color = Color(parts[0], parts[1], parts[2], parts[3]);
    return true;
}

std::string Color::toString() const
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "#";
    const unsigned char parts[4] = {r, g, b, a};
    // Opaque colours drop the alpha pair: 72, 120, 176 gives #4878b0.
    const int count = a == 255 ? 3 : 4;
    for (int i = 0; i < count; ++i) {
        s += digits[parts[i] >> 4];
        s += digits[parts[i] & 15];
    }
    return s;
}

} // namespace kvo
