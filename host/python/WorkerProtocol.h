#pragma once

// Internal to korvo_python and the script worker: messages on the socket between them, each a
// header (type, payload size) and a payload built with MessageWriter.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kvo {
namespace python {

enum class Message : std::uint32_t {
    Hello = 1,      // worker: notes on missing protections, one per line
    RunString = 2,  // program: time limit, output limit, code, file name
    RunGraph = 3,   // program: time limit, output limit, update?, key, focus, module, function, graph state
    Result = 4,     // worker: ok, standard output, standard error, graph changes
    LoadGraph = 5,  // program: key, whole graph state; no answer
    ForgetGraph = 6, // program: key; no answer
    UpdateGraph = 7, // program: key, changes since the copy was last sent or updated; no answer
};

struct MessageHeader {
    std::uint32_t type;
    std::uint32_t reserved;
    std::uint64_t size;
};

// Bounds-checked binary writing and reading, native byte order (both ends are built together).
// A text is its length as a TextSize, then its bytes.
template <typename TextSize>
class BasicWriter {
public:
    std::string buffer;

    void u8(std::uint8_t v) { buffer.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void i32(std::int32_t v) { raw(&v, sizeof v); }
    void u64(std::uint64_t v) { raw(&v, sizeof v); }
    void f64(double v) { raw(&v, sizeof v); }
    void text(const std::string& v)
    {
        const TextSize size = static_cast<TextSize>(v.size());
        raw(&size, sizeof size);
        buffer.append(v);
    }
    void raw(const void* data, std::size_t size) { buffer.append(static_cast<const char*>(data), size); }
    // Reserves a count written later.
    std::size_t placeholder()
    {
        u32(0);
        return buffer.size() - 4;
    }
    void fill(std::size_t at, std::uint32_t v) { std::memcpy(&buffer[at], &v, 4); }
};

template <typename TextSize>
class BasicReader {
public:
    BasicReader(const char* data, std::size_t size) : _p(data), _end(data + size) {}
    explicit BasicReader(const std::string& data) : BasicReader(data.data(), data.size()) {}

    bool ok() const { return _ok; }
    bool atEnd() const { return _p == _end; }
    std::size_t left() const { return static_cast<std::size_t>(_end - _p); }

    std::uint8_t u8() { return value<std::uint8_t>(); }
    std::uint32_t u32() { return value<std::uint32_t>(); }
    std::int32_t i32() { return value<std::int32_t>(); }
    std::uint64_t u64() { return value<std::uint64_t>(); }
    double f64() { return value<double>(); }
    std::string text()
    {
        const TextSize size = value<TextSize>();
        if (!_ok || size > left()) {
            _ok = false;
            return std::string();
        }
        std::string v(_p, static_cast<std::size_t>(size));
        _p += size;
        return v;
    }
    // A text left where it is, for one as large as a graph state.
    std::string_view textView()
    {
        const TextSize size = value<TextSize>();
        if (!_ok || size > left()) {
            _ok = false;
            return std::string_view();
        }
        const std::string_view v(_p, static_cast<std::size_t>(size));
        _p += size;
        return v;
    }
    // A count of items each at least minimum bytes long: a count the rest cannot hold is refused
    // before anything is allocated for it.
    std::uint32_t count(std::size_t minimum)
    {
        const std::uint32_t n = u32();
        if (_ok && minimum > 0 && n > left() / minimum)
            _ok = false;
        return _ok ? n : 0;
    }

private:
    template <typename T>
    T value()
    {
        T v{};
        if (!_ok || sizeof v > left()) {
            _ok = false;
            return v;
        }
        std::memcpy(&v, _p, sizeof v);
        _p += sizeof v;
        return v;
    }

    const char* _p;
    const char* _end;
    bool _ok = true;
};

using MessageWriter = BasicWriter<std::uint64_t>;
using MessageReader = BasicReader<std::uint64_t>;

// The worker's socket, as the program passes it.
const int WORKER_SOCKET_FD = 3;

} // namespace python
} // namespace kvo
