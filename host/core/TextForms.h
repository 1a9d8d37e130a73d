#pragma once

#include <string>

// Locale-independent text forms of numbers and booleans, shared by properties and data sets.
namespace kvo::text {

std::string formatDouble(double value); // shortest form that reads back to the same double
std::string formatInt(long long value);
// The whole text (surrounding blanks allowed) must be the number.
bool parseDouble(const std::string& text, double& value);
bool parseInt(const std::string& text, int& value);
bool parseLongLong(const std::string& text, long long& value);
// "true"/"false" in any case, "1"/"0".
bool parseBool(const std::string& text, bool& value);

// JSON string literal of UTF-8 text, quotes included.
void appendJsonString(std::string& out, const std::string& text);

} // namespace kvo::text
