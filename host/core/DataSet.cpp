/*
 * Keeps typed values under string keys in a sorted map and turns them into JSON and back. Each
 * entry owns a Value whose type tag says which field counts; set() replaces the whole entry
 * through store(), and the scalar get() overloads can also convert from a stored string. Writing
 * recurses through toString() and appendValue(), reading through fromObject() and fromElement()
 * over simdjson's document tree. A parse fills a separate set that is swapped in at the end, so a
 * failure does not leave half a result.
 */
#include "DataSet.h"
#include "TextForms.h"

#include <simdjson.h>

#include <climits>
#include <cmath>
#include <istream>
#include <iterator>
#include <ostream>

namespace kvo {

// One stored value. Only the field that type names is meaningful, the others keep their defaults;
// ds is non-null exactly when type is DataSet, which operator== and appendValue() rely on when
// they dereference it.
struct DataSet::Value {
    Type type = Type::String;
    bool b = false;
    int i = 0;
    double d = 0;
    std::string s;
    Color c;
    std::unique_ptr<DataSet> ds;

    Value() = default;
    // Written by hand because unique_ptr cannot be copied: a nested set is cloned, so two copies
    // share nothing.
    Value(const Value& o) : type(o.type), b(o.b), i(o.i), d(o.d), s(o.s), c(o.c)
    {
        if (o.ds)
            ds.reset(new DataSet(*o.ds));
    }

    // Types must match first, so Integer 1 differs from Double 1.0.
    bool operator==(const Value& o) const
    {
        if (type != o.type)
            return false;
        switch (type) {
        case Type::Boolean: return b == o.b;
        case Type::Integer: return i == o.i;
        // NaN does not equal itself in IEEE arithmetic; without the second test a set holding one
        // would differ from its own copy.
        case Type::Double: return d == o.d || (std::isnan(d) && std::isnan(o.d));
        case Type::String: return s == o.s;
        case Type::Color: return c == o.c;
        case Type::DataSet: return *ds == *o.ds;
        }
        return false;
    }

    // A nested set has no scalar text and yields an empty string; the string overload of get()
    // turns such entries away before calling this.
    std::string scalarText() const
    {
        switch (type) {
        case Type::Boolean: return b ? "true" : "false";
        case Type::Integer: return text::formatInt(i);
        case Type::Double: return text::formatDouble(d);
        case Type::String: return s;
        case Type::Color: return c.toString();
        case Type::DataSet: break;
        }
        return std::string();
    }
};

DataSet::DataSet() = default;
DataSet::~DataSet() = default;

DataSet::DataSet(const DataSet& other)
{
    for (const auto& entry : other._data)
        _data[entry.first].reset(new Value(*entry.second));
}

// Builds the full copy before giving up the old entries. other may therefore be nested inside this
// set, and an exception while copying leaves this set as it was.
DataSet& DataSet::operator=(const DataSet& other)
{
    if (this != &other) {
        DataSet copy(other);
        _data.swap(copy._data);
    }
    return *this;
}

namespace {

// Templates, so that the private value type is only deduced, never named.
template <typename Map, typename Setter>
void store(Map& data, const std::string& key, Setter&& setter)
{
    // mapped_type is the unique_ptr and its element_type is the private Value. A fresh Value is
    // made on every call, so nothing of an earlier type under the key lingers.
    typename Map::mapped_type v(new typename Map::mapped_type::element_type);
    setter(*v);
    data[key] = std::move(v);
}

} // namespace

void DataSet::set(const std::string& key, bool value)
{
    store(_data, key, [&](auto& v) { v.type = Type::Boolean; v.b = value; });
}

void DataSet::set(const std::string& key, int value)
{
    store(_data, key, [&](auto& v) { v.type = Type::Integer; v.i = value; });
}

void DataSet::set(const std::string& key, double value)
{
    store(_data, key, [&](auto& v) { v.type = Type::Double; v.d = value; });
}

void DataSet::set(const std::string& key, const std::string& value)
{
    store(_data, key, [&](auto& v) { v.type = Type::String; v.s = value; });
}

// Without this overload a string literal would pick set(bool), since a pointer converts to bool by
// a built-in conversion, which C++ ranks above building a std::string. A null pointer is stored as
// the empty string.
void DataSet::set(const std::string& key, const char* value)
{
    set(key, std::string(value ? value : ""));
}

void DataSet::set(const std::string& key, const Color& value)
{
    store(_data, key, [&](auto& v) { v.type = Type::Color; v.c = value; });
}

void DataSet::set(const std::string& key, const DataSet& value)
{
    // Copy first: value may be this very data set or one nested in it.
    std::unique_ptr<DataSet> copy(new DataSet(value));
    store(_data, key, [&](auto& v) { v.type = Type::DataSet; v.ds = std::move(copy); });
}

void DataSet::setData(const std::string& key, const std::string& value)
{
    set(key, value);
}

// Numbers do not count as booleans: a stored Integer 1 returns false, while the string form goes
// through parseBool().
bool DataSet::get(const std::string& key, bool& value) const
{
    const auto it = _data.find(key);
    if (it == _data.end())
        return false;
    const Value& v = *it->second;
    if (v.type == Type::Boolean) {
        value = v.b;
        return true;
    }
    return v.type == Type::String && text::parseBool(v.s, value);
}

// A Double is never narrowed, so a key holding 3.0 returns false here even though the value is
// whole.
bool DataSet::get(const std::string& key, int& value) const
{
    const auto it = _data.find(key);
    if (it == _data.end())
        return false;
    const Value& v = *it->second;
    if (v.type == Type::Integer) {
        value = v.i;
        return true;
    }
    return v.type == Type::String && text::parseInt(v.s, value);
}

bool DataSet::get(const std::string& key, double& value) const
{
    const auto it = _data.find(key);
    if (it == _data.end())
        return false;
    const Value& v = *it->second;
    switch (v.type) {
    case Type::Double: value = v.d; return true;
    case Type::Integer: value = v.i; return true;
    case Type::String: return text::parseDouble(v.s, value);
    default: return false;
    }
}

// Gives every type but a nested set as text, for example Integer 42 as 42 and a colour in its
// hexadecimal form.
bool DataSet::get(const std::string& key, std::string& value) const
{
    const auto it = _data.find(key);
    if (it == _data.end() || it->second->type == Type::DataSet)
        return false;
    value = it->second->scalarText();
    return true;
}

bool DataSet::get(const std::string& key, Color& value) const
{
    const auto it = _data.find(key);
    if (it == _data.end())
        return false;
    const Value& v = *it->second;
    if (v.type == Type::Color) {
        value = v.c;
        return true;
    }
    return v.type == Type::String && Color::fromString(v.s, value);
}

bool DataSet::get(const std::string& key, DataSet& value) const
{
    const auto it = _data.find(key);
    if (it == _data.end() || it->second->type != Type::DataSet)
        return false;
    // Assigns a deep copy; later changes to value do not reach the stored set.
    value = *it->second->ds;
    return true;
}

bool DataSet::exists(const std::string& key) const { return _data.count(key) != 0; }
bool DataSet::remove(const std::string& key) { return _data.erase(key) != 0; }

bool DataSet::type(const std::string& key, Type& type) const
{
    const auto it = _data.find(key);
    if (it == _data.end())
        return false;
    type = it->second->type;
    return true;
}

std::vector<std::string> DataSet::keys() const
{
    std::vector<std::string> result;
    result.reserve(_data.size());
    for (const auto& entry : _data)
        result.push_back(entry.first);
    return result;
}

bool DataSet::empty() const { return _data.empty(); }
std::size_t DataSet::size() const { return _data.size(); }
void DataSet::clear() { _data.clear(); }

namespace {

// Appends the JSON form of one value. The forms are chosen so that fromElement() can recover the
// type: a point in the number marks a double, a one-member object marks a colour.
template <typename V>
void appendValue(std::string& out, const V& v)
{
    using Type = DataSet::Type;
    switch (v.type) {
    case Type::Boolean: out += v.b ? "true" : "false"; break;
    case Type::Integer: out += text::formatInt(v.i); break;
    case Type::Double:
        if (!std::isfinite(v.d)) {
            // JSON has no literal for these; the string form reads back as a double.
            text::appendJsonString(out, text::formatDouble(v.d));
        } else {
            // A formatted 3 becomes 3.0, which the parser reports as DOUBLE instead of INT64; text
            // such as 2.5 or 1e20 is already unmistakable.
            std::string number = text::formatDouble(v.d);
            // A double keeps its type through the text form.
            if (number.find_first_of(".eE") == std::string::npos)
                number += ".0";
            out += number;
        }
        break;
    case Type::String: text::appendJsonString(out, v.s); break;
    case Type::Color:
        out += "{\"color\":";
        text::appendJsonString(out, v.c.toString());
        out += '}';
        break;
    case Type::DataSet: out += v.ds->toString(); break;
    }
}

} // namespace

// The map is sorted, so the order of the members depends on the keys alone and not on the order of
// the set() calls.
std::string DataSet::toString() const
{
    std::string out = "{";
    bool first = true;
    for (const auto& entry : _data) {
        if (!first)
            out += ',';
        first = false;
        text::appendJsonString(out, entry.first);
        out += ':';
        appendValue(out, *entry.second);
    }
    out += '}';
    return out;
}

namespace {

// Declared ahead because the two readers call each other, once per nesting level.
bool fromObject(simdjson::dom::object object, DataSet& ds, const std::string& where, std::string& error);

// Stores one JSON member in ds, or returns false with a reason. where is the dotted path of the
// enclosing object, so a bad member width inside style is reported as style.width. The
// value_unsafe() calls skip the error check, which is sound only because the switch has already
// established the element's type.
bool fromElement(simdjson::dom::element element, const std::string& key, DataSet& ds, const std::string& where,
                 std::string& error)
{
    using simdjson::dom::element_type;
    const std::string path = where.empty() ? key : where + "." + key;
    switch (element.type()) {
    case element_type::BOOL: ds.set(key, bool(element.get_bool().value_unsafe())); return true;
    case element_type::INT64: {
        const int64_t v = element.get_int64().value_unsafe();
        // 3000000000 is above INT_MAX (2147483647 with a 32-bit int), so it is kept as a double
        // instead of wrapping.
        if (v >= INT_MIN && v <= INT_MAX)
            ds.set(key, int(v));
        else
            ds.set(key, double(v));
        return true;
    }
    // simdjson uses this type only for integers too large for int64_t, so none of them could fit
    // an int.
    case element_type::UINT64: ds.set(key, double(element.get_uint64().value_unsafe())); return true;
    case element_type::DOUBLE: ds.set(key, element.get_double().value_unsafe()); return true;
    case element_type::STRING: ds.set(key, std::string(element.get_string().value_unsafe())); return true;
    case element_type::OBJECT: {
        simdjson::dom::object object = element.get_object().value_unsafe();
        // Only an object whose single member is a parsable colour string becomes a Color:
        // {"color": "#ff0000"} does, {"color": "red"} or one with a second member stays a nested
        // set.
        if (object.size() == 1) {
            std::string_view text;
            Color c;
            // get() returns an error code, zero on success, hence the negation; a missing or
            // non-string member ends up in the nested branch.
            if (!object["color"].get_string().get(text) && Color::fromString(std::string(text), c)) {
                ds.set(key, c);
                return true;
            }
        }
        DataSet nested;
        if (!fromObject(object, nested, path, error))
            return false;
        ds.set(key, nested);
        return true;
    }
    case element_type::ARRAY: error = "\"" + path + "\" is a list, which a data set cannot hold"; return false;
    case element_type::NULL_VALUE: error = "\"" + path + "\" is null, which a data set cannot hold"; return false;
    }
    error = "\"" + path + "\" has an unknown type";
    return false;
}

// Stops at the first member that cannot be stored, leaving the earlier ones in ds; callers pass a
// temporary set for that reason. If a key occurs twice the later value wins, as set() replaces.
bool fromObject(simdjson::dom::object object, DataSet& ds, const std::string& where, std::string& error)
{
    for (auto field : object) {
        if (!fromElement(field.value, std::string(field.key), ds, where, error))
            return false;
    }
    return true;
}

} // namespace

// ds is emptied before parsing, so on failure it is empty and not stale. error is optional and is
// written only on failure.
bool DataSet::fromString(const std::string& text, DataSet& ds, std::string* error)
{
    ds.clear();
    std::string reason;
    // The parser owns the memory behind root, so it has to live until fromObject() has copied the
    // values out.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const auto code = parser.parse(text).get(root);
    if (code) {
        reason = std::string("not a JSON document (") + simdjson::error_message(code) + ")";
    } else if (root.type() != simdjson::dom::element_type::OBJECT) {
        reason = "not a JSON object";
    } else {
        DataSet parsed;
        if (fromObject(root.get_object().value_unsafe(), parsed, std::string(), reason)) {
            ds._data.swap(parsed._data);
            return true;
        }
    }
    if (error)
        *error = reason;
    return false;
}

bool DataSet::read(std::istream& is, DataSet& ds, std::string* error)
{
    const std::string text((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    if (is.bad()) {
        ds.clear();
        if (error)
            *error = "the data set could not be read";
        return false;
    }
    return fromString(text, ds, error);
}

bool DataSet::write(std::ostream& os, const DataSet& ds)
{
    os << ds.toString();
    return bool(os);
}

bool DataSet::operator==(const DataSet& other) const
{
    if (_data.size() != other._data.size())
        return false;
    auto a = _data.begin();
    auto b = other._data.begin();
    // The sizes are equal at this point, so one end test covers both iterators; sorted maps with
    // the same keys meet them in step.
    for (; a != _data.end(); ++a, ++b) {
        if (a->first != b->first || !(*a->second == *b->second))
            return false;
    }
    return true;
}

} // namespace kvo
