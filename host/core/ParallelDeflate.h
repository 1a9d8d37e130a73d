#pragma once

// Deflates files on all cores for the archive writer (not installed, not for plug-ins).

#include <QByteArray>
#include <QHash>

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kvo::archive {

// Deflates files in parallel, in chunks, the way pigz does: each chunk is primed with the
// 32 KB before it and ends on a byte boundary, so the chunks concatenate into one stream.
class ParallelDeflate {
public:
    static constexpr std::size_t chunkSize = 1 << 20;
    static constexpr int level = Z_DEFAULT_COMPRESSION;

    struct File {
        QByteArray path;
        qint64 size = 0; // as listed; a file found shorter fails with error -1
    };

    struct Chunk {
        std::size_t file;
        qint64 offset;
        std::size_t length;
        bool last;
        bool done = false;
        bool failed = false;
        int error = 0;
        QByteArray data;
        uLong crc = 0;
    };

    explicit ParallelDeflate(std::vector<File> files);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Hands the chunks of files[f] in order to sink; false when sink refused one or a chunk
    // failed (error: errno, or -1 when the file had changed).
    template <typename Sink>
    bool consume(std::size_t f, Sink&& sink, int& error)
    {
        for (std::size_t k = _firstChunk.value(f);; ++k) {
            Chunk* c;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _done.wait(lock, [&] { return _chunks[k].done; });
                c = &_chunks[k];
            }
            if (c->failed) {
                error = c->error;
                return false;
            }
            const bool ok = sink(*c);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _inFlight -= std::size_t(c->data.size());
                c->data = QByteArray();
                _consumed = k + 1;
            }
            _wake.notify_all();
            if (!ok)
                return false;
            if (c->last)
                return true;
        }
    }

private:
    void run();
    void compress(z_stream& z, Chunk& c, std::vector<char>& input);

    static constexpr std::size_t budget = std::size_t(256) << 20;
    const std::vector<File> _files;
    std::deque<Chunk> _chunks; // stable addresses
    QHash<std::size_t, std::size_t> _firstChunk;
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _wake, _done;
    std::size_t _next = 0, _consumed = 0, _inFlight = 0;
    bool _stop = false;
};

} // namespace kvo::archive
