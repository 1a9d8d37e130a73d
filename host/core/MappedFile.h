#pragma once

#include <cstddef>

namespace kvo {

// A file mapped read-only for one reading. When another program cuts the file short while it is
// read, the pages past its new end read as zeros instead of ending the process with SIGBUS, and
// changed() says so afterwards.
class MappedFile {
public:
    // The first size bytes of the open file fd (which stays the caller's). Not mapped when the
    // system refuses, or when too many files are mapped at once: the caller reads it instead.
    MappedFile(int fd, std::size_t size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool isMapped() const { return _data != nullptr; }
    const char* data() const { return _data; }
    std::size_t size() const { return _size; }
    // A page the file no longer had was read, or the file's size is no longer the one mapped.
    bool changed() const;

private:
    char* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _length = 0; // whole pages
    int _fd = -1;
    int _slot = -1;
};

} // namespace kvo
