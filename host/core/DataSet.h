#pragma once

#include "Color.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvo {

// Keys to typed values. The text form is a JSON object: booleans, numbers (integers without a
// fraction or exponent), strings, colours as {"color": "#rrggbb"} ("#rrggbbaa" when not opaque), nested objects as data sets.
class DataSet {
public:
    enum class Type { Boolean, Integer, Double, String, Color, DataSet };

    DataSet();
    DataSet(const DataSet& other);
    DataSet& operator=(const DataSet& other);
    ~DataSet();

    void set(const std::string& key, bool value);
    void set(const std::string& key, int value);
    void set(const std::string& key, double value);
    void set(const std::string& key, const std::string& value);
    void set(const std::string& key, const char* value);
    void set(const std::string& key, const Color& value);
    void set(const std::string& key, const DataSet& value);
    // Always stores a string.
    void setData(const std::string& key, const std::string& value);

    // Typed reading: true when the key holds that type or a string form of it ("true"/"false"/
    // "1"/"0", decimal numbers, "#rrggbb[aa]"). An integer also reads as a double.
    bool get(const std::string& key, bool& value) const;
    bool get(const std::string& key, int& value) const;
    bool get(const std::string& key, double& value) const;
    bool get(const std::string& key, std::string& value) const; // any scalar, as text
    bool get(const std::string& key, Color& value) const;
    bool get(const std::string& key, DataSet& value) const;

    bool exists(const std::string& key) const;
    bool remove(const std::string& key);
    bool type(const std::string& key, Type& type) const;
    std::vector<std::string> keys() const; // sorted
    bool empty() const;
    std::size_t size() const;
    void clear();

    std::string toString() const;
    static bool fromString(const std::string& text, DataSet& ds, std::string* error = nullptr);
    // Reads the whole stream as the text form; on failure ds is left empty.
    static bool read(std::istream& is, DataSet& ds, std::string* error = nullptr);
    static bool write(std::ostream& os, const DataSet& ds);

    bool operator==(const DataSet& other) const;
    bool operator!=(const DataSet& other) const { return !(*this == other); }

private:
    struct Value;
    std::map<std::string, std::unique_ptr<Value>> _data;
};

} // namespace kvo
