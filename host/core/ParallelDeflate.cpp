/*
 * Cuts files into chunks that worker threads compress in list order, while the writer collects
 * them through consume(). One mutex guards the counters and the done marks: _wake tells workers
 * there is room, _done tells the writer a chunk is ready. Files must be consumed in list order and
 * once each, since finished chunks hold memory until consumed and are emptied then.
 */
#include "ParallelDeflate.h"
#include "ArchiveSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kvo::archive {

ParallelDeflate::ParallelDeflate(std::vector<File> files) : _files(std::move(files))
{
    for (std::size_t f = 0; f < _files.size(); ++f) {
        const qint64 size = _files[f].size;
        _firstChunk[f] = _chunks.size();
        qint64 offset = 0;
        // The do loop gives an empty file one chunk of length 0 marked last, so consume() has an
        // end to reach. A file of 2.5 MiB gives 1, 1 and 0.5 MiB.
        do {
            Chunk c;
            c.file = f;
            c.offset = offset;
            c.length = std::size_t(std::min<qint64>(qint64(chunkSize), size - offset));
            offset += qint64(c.length);
            c.last = offset >= size;
            _chunks.push_back(std::move(c));
        } while (offset < size);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>(cores, _chunks.size());
    // Started last, because workers read _chunks.size() and must find the list complete.
    for (std::size_t i = 0; i < threads; ++i)
        _threads.emplace_back([this] { run(); });
}

ParallelDeflate::~ParallelDeflate()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the mutex, so a worker about to sleep cannot miss the wake-up. A chunk already
        // begun is still finished before join returns.
        _stop = true;
    }
    _wake.notify_all();
    for (std::thread& t : _threads)
        t.join();
}

void ParallelDeflate::run()
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits give raw deflate without zlib header or checksum, as zip entries need.
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<char> input;
    for (;;) {
        std::size_t k;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // Bounded memory: a chunk starts when there is room, or when the writer waits for it.
            _wake.wait(lock, [&] {
                return _stop || _next >= _chunks.size() || _inFlight < budget || _next == _consumed;
            });
            if (_stop || _next >= _chunks.size())
                break;
            k = _next++;
            _inFlight += _chunks[k].length + 1024;
        }
        Chunk& c = _chunks[k];
        compress(z, c, input);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Set after the results are in place: consume() reads them without the lock once it
            // sees done.
            c.done = true;
        }
        _done.notify_all();
    }
    deflateEnd(&z);
}

void ParallelDeflate::compress(z_stream& z, Chunk& c, std::vector<char>& input)
{
    // The chunk at offset 1048576 is read from 1015808; a file's first chunk has no dictionary.
    const qint64 dictionary = std::min<qint64>(c.offset, 32768);
    input.resize(std::size_t(dictionary) + c.length);
    FdCloser fd(::open(_files[c.file].path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::size_t got = 0;
    while (fd.get() >= 0 && got < input.size()) {
        const ssize_t n = ::pread(fd.get(), input.data() + got, input.size() - got, c.offset - dictionary + qint64(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    if (fd.get() < 0 || got != input.size()) {
        c.failed = true;
        c.error = fd.get() < 0 ? errno : (errno ? errno : EIO);
        if (got != input.size() && fd.get() >= 0)
            c.error = -1; // shorter than when it was listed: it changed while saving
        return;
    }
    deflateReset(&z);
    if (dictionary > 0)
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(input.data()), uInt(dictionary));
    c.data.resize(int(deflateBound(&z, uLong(c.length)) + 16));
    z.next_in = reinterpret_cast<Bytef*>(input.data() + dictionary);
    z.avail_in = uInt(c.length);
    z.next_out = reinterpret_cast<Bytef*>(c.data.data());
    z.avail_out = uInt(c.data.size());
    // Only the last chunk may carry the final-block mark, or a reader would stop early.
    deflate(&z, c.last ? Z_FINISH : Z_SYNC_FLUSH);
    c.data.resize(int(c.data.size() - int(z.avail_out)));
    // Leaves out the dictionary, whose bytes the previous chunk already counted.
    c.crc = crc32(0L, reinterpret_cast<const Bytef*>(input.data() + dictionary), uInt(c.length));
    std::lock_guard<std::mutex> lock(_mutex);
    // Swaps the reservation for the real size: 1049600 reserved and 300000 produced frees 749600.
    _inFlight -= c.length + 1024;
    _inFlight += std::size_t(c.data.size());
}

} // namespace kvo::archive
