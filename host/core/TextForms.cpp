/*
 * Turns numbers and booleans into text and back with std::to_chars and std::from_chars, and writes
 * JSON string literals. The number parsers share parseWhole, which trims blanks and then demands
 * that the conversion use up the whole rest. A parser that returns false leaves the caller's value
 * untouched, so a default set beforehand survives.
 */
#include "TextForms.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kvo::text {

namespace {

// Moves both pointers inwards over ASCII blanks; text of blanks alone ends with begin == end.
void trim(const char*& begin, const char*& end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'))
        --end;
}

template <typename T>
bool parseWhole(const std::string& text, T& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    trim(begin, end);
    if (begin == end)
        return false;
    if (*begin == '+') // from_chars refuses a leading plus; people write it
        ++begin;
    T parsed{};
    // T sets the accepted range: "3000000000" is out of range for a 32-bit int but reads as long
    // long. "12abc" stops at the a, so ptr != end refuses it.
    const auto result = std::from_chars(begin, end, parsed);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    value = parsed;
    return true;
}

} // namespace

std::string formatDouble(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // The longest shortest form has 24 characters, as in -2.2250738585072014e-308. to_chars adds
    // no terminator, so the length comes from result.ptr.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string formatInt(long long value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool parseDouble(const std::string& text, double& value) { return parseWhole(text, value); }
bool parseInt(const std::string& text, int& value) { return parseWhole(text, value); }
bool parseLongLong(const std::string& text, long long& value) { return parseWhole(text, value); }

bool parseBool(const std::string& text, bool& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    trim(begin, end);
    const std::size_t n = std::size_t(end - begin);
    // Lowers only the text's letters, so word must be given in lower case.
    auto is = [&](const char* word) {
        if (std::strlen(word) != n)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            char c = begin[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != word[i])
                return false;
        }
        return true;
    };
    if (is("true") || is("1")) {
        value = true;
        return true;
    }
    if (is("false") || is("0")) {
        value = false;
        return true;
    }
    return false;
}

void appendJsonString(std::string& out, const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative as signed char and be escaped
    // as control characters.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

} // namespace kvo::text
