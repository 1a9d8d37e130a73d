#pragma once

// The zip records the archive writer reads and writes: central directory, local headers, data
// descriptors, zip64 records (not installed, not for plug-ins).

#include <QByteArray>
#include <QString>

#include <ctime>
#include <vector>

namespace kvo::archive {

constexpr quint32 max32 = 0xffffffffu;

void put16(QByteArray& out, quint32 v);
void put32(QByteArray& out, quint32 v);
void put64(QByteArray& out, quint64 v);
quint32 get16(const char* p);
quint32 get32(const char* p);
quint64 get64(const char* p);

// One central directory record, as read from an archive or made for a new entry.
struct CentralRecord {
    quint32 madeBy = 0x031e; // Unix, 3.0, as Info-ZIP writes
    quint32 needed = 20;
    quint32 flags = 0;
    quint32 method = 0;
    quint32 dosTime = 0, dosDate = 0;
    quint32 crc = 0;
    quint64 compressed = 0, uncompressed = 0, offset = 0;
    quint32 internal = 0, external = 0;
    QByteArray name, extra, comment; // extra without its zip64 block
    quint64 spanEnd = 0;             // where the entry's bytes end in its archive
};

QString entryName(const CentralRecord& r);

// Reads an archive's central directory. False when it is not one this writer can copy from.
bool readCentralDirectory(int fd, quint64 fileSize, std::vector<CentralRecord>& records, quint64& directoryStart);

// DOS date and time of t in local time; times before 1980 become 1980-01-01.
void dosDateTime(time_t t, quint32& dosTime, quint32& dosDate);
// Info-ZIP's extended timestamp: the exact modification time, read back on extraction.
QByteArray timestampExtra(time_t t);

// Writes an archive to a file descriptor. Every write goes through the fault hook and every
// failure is kept (errno) for the caller's message.
class ZipWriter {
public:
    explicit ZipWriter(int fd);

    int error() const { return _error; }
    quint64 position() const { return _position + _buffer.size(); }

    bool write(const char* data, std::size_t size);
    bool write(const QByteArray& data) { return write(data.constData(), std::size_t(data.size())); }
    bool flush();

    // Copies bytes of another file, in the kernel where it can.
    bool copyFrom(int source, quint64 offset, quint64 length);

    // A new entry's local header; r.offset is set. With a descriptor, sizes and checksum
    // follow the data (endEntry).
    bool beginEntry(CentralRecord& r, bool descriptor, const QByteArray& localExtra);
    bool endEntry(const CentralRecord& r);
    // The record goes into the central directory that finish() writes.
    void addRecord(CentralRecord r) { _records.push_back(std::move(r)); }
    const std::vector<CentralRecord>& records() const { return _records; }
    bool finish();

private:
    static constexpr std::size_t bufferSize = std::size_t(1) << 20;

    bool fail(int error);
    bool writeOut(const char* data, std::size_t size);
    bool copyByReading(int source, quint64 offset, quint64 length);

    int _fd;
    int _error = 0;
    quint64 _position = 0;
    std::vector<char> _buffer;
    std::vector<CentralRecord> _records;
    bool _wideDescriptor = false;
};

} // namespace kvo::archive
