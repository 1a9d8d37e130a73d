#pragma once

// Internal to korvo_python and the script worker: messages on the socket between them, each a
// header (type, payload size) and a payload built with MessageWriter.

#include <cstdint>
#include <cstring>
#include <string>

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

class MessageWriter {
public:
    std::string buffer;

    void u8(std::uint8_t v) { buffer.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v) { buffer.append(reinterpret_cast<const char*>(&v), 4); }
    void u64(std::uint64_t v) { buffer.append(reinterpret_cast<const char*>(&v), 8); }
    void text(const std::string& v)
    {
        u64(v.size());
        buffer.append(v);
    }
};

class MessageReader {
public:
    MessageReader(const std::string& data) : _p(data.data()), _end(data.data() + data.size()) {}

    bool ok() const { return _ok; }
    bool atEnd() const { return _p == _end; }
    std::uint8_t u8()
    {
        std::uint8_t v = 0;
        raw(&v, 1);
        return v;
    }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        raw(&v, 4);
        return v;
    }
    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        raw(&v, 8);
        return v;
    }
    std::string text()
    {
        const std::uint64_t size = u64();
        if (!_ok || size > static_cast<std::uint64_t>(_end - _p)) {
            _ok = false;
            return std::string();
        }
        std::string v(_p, static_cast<std::size_t>(size));
        _p += size;
        return v;
    }

private:
    void raw(void* out, std::size_t size)
    {
        if (!_ok || size > static_cast<std::size_t>(_end - _p)) {
            _ok = false;
            return;
        }
        std::memcpy(out, _p, size);
        _p += size;
    }

    const char* _p;
    const char* _end;
    bool _ok = true;
};

// The worker's socket, as the program passes it.
const int WORKER_SOCKET_FD = 3;

} // namespace python
} // namespace kvo
