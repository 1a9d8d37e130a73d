/*
 * Reads the central directory of an existing ZIP archive and writes a new archive to a file
 * descriptor, both with zip64 support. readCentralDirectory works out where each entry's stored
 * bytes end, which gives a range that copyFrom can carry over without decoding it. An entry
 * written afresh takes beginEntry, its data through write, then endEntry; finish comes once, after
 * the last entry. Output gathers in one buffer, which copyFrom empties first to keep the bytes in
 * order. A failure is stored in _error, after which write accepts nothing more.
 */
#include "ZipFormat.h"
#include "ArchiveSupport.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kvo::archive {

// Writes the low 16 bits, lowest byte first, and drops the rest. The wider forms build on it, so
// 0x04034b50 comes out as the bytes 50 4b 03 04.
void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void put64(QByteArray& out, quint64 v)
{
    put32(out, quint32(v & 0xffffffffu));
    put32(out, quint32(v >> 32));
}

quint32 get16(const char* p)
{
    // The quint8 casts matter where char is signed: a byte of 0xff would otherwise extend to
    // 0xffffffff and swamp the other byte.
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8;
}

quint32 get32(const char* p)
{
    return get16(p) | get16(p + 2) << 16;
}

quint64 get64(const char* p)
{
    return quint64(get32(p)) | quint64(get32(p + 4)) << 32;
}

QString entryName(const CentralRecord& r)
{
    // Bit 11 of the flags is the ZIP format's mark for a UTF-8 name.
    return decodeName(r.name, r.flags & (1u << 11));
}

namespace {

// Strips the zip64 block from an extra field, reading from it the values the 32-bit fields
// left at their maximum.
QByteArray takeZip64(const QByteArray& extra, CentralRecord& r, bool sizes32Max[3])
{
    QByteArray rest;
    int at = 0;
    while (at + 4 <= extra.size()) {
        const quint32 tag = get16(extra.constData() + at);
        const int size = int(get16(extra.constData() + at + 2));
        // A block that claims more bytes than remain ends the walk; it and whatever follows are
        // left out of the result.
        if (at + 4 + size > extra.size())
            break;
        if (tag == 0x0001) {
            const char* p = extra.constData() + at + 4;
            int left = size;
            // The block holds only the values whose 32-bit field is at its maximum, in this fixed
            // order. If just the offset is, the first eight bytes are the offset, so p must not
            // advance for the other two.
            quint64* fields[3] = {&r.uncompressed, &r.compressed, &r.offset};
            for (int i = 0; i < 3; ++i) {
                if (sizes32Max[i] && left >= 8) {
                    *fields[i] = get64(p);
                    p += 8;
                    left -= 8;
                }
            }
        } else {
            rest.append(extra.constData() + at, 4 + size);
        }
        at += 4 + size;
    }
    return rest;
}

} // namespace

// Reads an archive's central directory. False when it is not one this writer can copy from.
bool readCentralDirectory(int fd, quint64 fileSize, std::vector<CentralRecord>& records, quint64& directoryStart)
{
    // The end record is 22 bytes plus a comment of up to 65535, and the zip64 locator takes the 20
    // bytes before it. This tail therefore holds both wherever the comment ends.
    const quint64 tailSize = std::min<quint64>(fileSize, 65535 + 22 + 20);
    QByteArray tail(int(tailSize), '\0');
    if (tailSize < 22 || !readExact(fd, fileSize - tailSize, tail.data(), std::size_t(tailSize)))
        return false;
    int eocd = -1;
    // Searches backwards from the last place where a whole end record fits, which is an immediate
    // hit when the archive has no comment.
    for (int i = tail.size() - 22; i >= 0; --i) {
        if (get32(tail.constData() + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0)
        return false;
    const char* e = tail.constData() + eocd;
    quint64 count = get16(e + 10);
    quint64 cdSize = get32(e + 12);
    quint64 cdOffset = get32(e + 16);
    if (get16(e + 4) != 0 || get16(e + 6) != 0)
        return false; // spanned archives are not copied
    // A field at its maximum means the real value may be in the zip64 record, which the locator
    // points to. Without a locator the value stands as it is, so an archive of exactly 65535
    // entries can still be read.
    if ((count == 0xffff || cdSize == max32 || cdOffset == max32) && eocd >= 20
        && get32(e - 20) == 0x07064b50) {
        char record[56];
        const quint64 at = get64(e - 20 + 8);
        if (!readExact(fd, at, record, sizeof record) || get32(record) != 0x06064b50)
            return false;
        count = get64(record + 32);
        cdSize = get64(record + 40);
        cdOffset = get64(record + 48);
    }
    if (cdOffset + cdSize > fileSize || cdSize > (quint64(1) << 31))
        return false;
    QByteArray cd(int(cdSize), '\0');
    if (cdSize && !readExact(fd, cdOffset, cd.data(), std::size_t(cdSize)))
        return false;
    records.clear();
    // The count is whatever the file states, so the memory reserved up front is capped. More
    // records than that are still read, and a count too high for the directory fails in the loop.
    records.reserve(std::size_t(std::min<quint64>(count, 1u << 20)));
    int at = 0;
    for (quint64 k = 0; k < count; ++k) {
        if (at + 46 > cd.size() || get32(cd.constData() + at) != 0x02014b50)
            return false;
        const char* p = cd.constData() + at;
        CentralRecord r;
        r.madeBy = get16(p + 4);
        r.needed = get16(p + 6);
        r.flags = get16(p + 8);
        r.method = get16(p + 10);
        r.dosTime = get16(p + 12);
        r.dosDate = get16(p + 14);
        r.crc = get32(p + 16);
        r.compressed = get32(p + 20);
        r.uncompressed = get32(p + 24);
        const int nameLength = int(get16(p + 28)), extraLength = int(get16(p + 30)), commentLength = int(get16(p + 32));
        r.internal = get16(p + 36);
        r.external = get32(p + 38);
        r.offset = get32(p + 42);
        if (at + 46 + nameLength + extraLength + commentLength > cd.size())
            return false;
        r.name = cd.mid(at + 46, nameLength);
        // Must be worked out before takeZip64, which overwrites these same fields with their
        // 64-bit values.
        bool wide[3] = {r.uncompressed == max32, r.compressed == max32, r.offset == max32};
        // Keeps the extra field without its zip64 block, since finish makes a new one from the
        // final sizes and offset; otherwise a copied entry could carry two.
        r.extra = takeZip64(cd.mid(at + 46 + nameLength, extraLength), r, wide);
        r.comment = cd.mid(at + 46 + nameLength + extraLength, commentLength);
        records.push_back(std::move(r));
        at += 46 + nameLength + extraLength + commentLength;
    }
    // An entry's bytes (header, data, descriptor) run up to the next entry or the directory.
    std::vector<quint64> starts;
    starts.reserve(records.size());
    for (const CentralRecord& r : records)
        starts.push_back(r.offset);
    std::sort(starts.begin(), starts.end());
    for (CentralRecord& r : records) {
        // Finds the first start beyond this entry, whatever order the directory lists them in.
        // With entries at 0 and 100 and the directory at 250, the spans end at 100 and 250.
        const auto next = std::upper_bound(starts.begin(), starts.end(), r.offset);
        r.spanEnd = next == starts.end() ? cdOffset : *next;
        char local[30];
        if (!readExact(fd, r.offset, local, sizeof local) || get32(local) != 0x04034b50)
            return false;
        // The name and extra lengths come from the local header because its extra field may differ
        // from the directory's. An entry at 0 with a 5-byte name and 9 extra bytes has its data at
        // 44.
        const quint64 dataStart = r.offset + 30 + get16(local + 26) + get16(local + 28);
        if (dataStart + r.compressed > r.spanEnd)
            return false;
    }
    directoryStart = cdOffset;
    return true;
}

void dosDateTime(time_t t, quint32& dosTime, quint32& dosDate)
{
    struct tm tm;
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        dosTime = 0;
        dosDate = (1 << 5) | 1; // 1980-01-01, the format's first day
        return;
    }
    // Packs local time into bit fields, with years counted from 1980 and seconds halved.
    // 2024-03-15 13:45:30 gives date 44<<9 | 3<<5 | 15 = 22639 and time 13<<11 | 45<<5 | 15 =
    // 28079; 13:45:31 gives the same time.
    dosDate = quint32((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    dosTime = quint32(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

QByteArray timestampExtra(time_t t)
{
    // Info-ZIP's extended timestamp: exact modification time, read back on extraction.
    QByteArray extra;
    put16(extra, 0x5455);
    // The length covers what follows: one flags byte, whose bit 0 announces a modification time,
    // and four bytes of seconds.
    put16(extra, 5);
    extra.append(char(1));
    put32(extra, quint32(qint32(t)));
    return extra;
}

ZipWriter::ZipWriter(int fd) : _fd(fd)
{
    _buffer.reserve(bufferSize);
}

bool ZipWriter::write(const char* data, std::size_t size)
{
    if (_error)
        return false;
    // Makes room first, so a block of bufferSize or more finds the buffer empty and can go
    // straight out without overtaking earlier bytes.
    if (_buffer.size() + size > bufferSize && !flush())
        return false;
    if (size >= bufferSize)
        return writeOut(data, size);
    _buffer.insert(_buffer.end(), data, data + size);
    return true;
}

bool ZipWriter::flush()
{
    // With nothing to write the result still reflects an earlier failure, so a caller checking
    // only flush or finish learns of it.
    if (_buffer.empty())
        return !_error;
    const bool ok = writeOut(_buffer.data(), _buffer.size());
    _buffer.clear();
    return ok;
}

bool ZipWriter::copyFrom(int source, quint64 offset, quint64 length)
{
    // The kernel copies straight to _fd, so bytes still in the buffer have to be written before
    // it.
    if (!flush())
        return false;
    if (injected("write"))
        return fail(EIO);
    loff_t in = loff_t(offset);
    while (length > 0) {
        // Reads at in, which the call advances, and leaves the source's own file position alone;
        // output goes to _fd's current position. A call may copy less than asked, hence the loop.
        const ssize_t n = ::copy_file_range(source, &in, _fd, nullptr, std::size_t(std::min<quint64>(length, 1u << 30)), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // These errors mean the kernel or file system can't copy this way. Reading takes over from
        // where the copy has got to, as in and length already allow for the bytes done.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return copyByReading(source, quint64(in), length);
        if (n < 0)
            return fail(errno);
        if (n == 0)
            return fail(EIO); // the source is shorter than its directory says
        length -= quint64(n);
        _position += quint64(n);
    }
    return true;
}

// Writes the local header and records the entry's offset in r. The changes to r's flags and needed
// version have to reach endEntry and the directory, so the same record must be used throughout.
bool ZipWriter::beginEntry(CentralRecord& r, bool descriptor, const QByteArray& localExtra)
{
    r.offset = position();
    const bool wide = descriptor ? r.uncompressed >= max32 : (r.uncompressed >= max32 || r.compressed >= max32);
    if (descriptor)
        r.flags |= 8;
    if (wide)
        r.needed = std::max<quint32>(r.needed, 45);
    QByteArray header;
    put32(header, 0x04034b50);
    put16(header, r.needed);
    put16(header, r.flags);
    put16(header, r.method);
    put16(header, r.dosTime);
    put16(header, r.dosDate);
    // With a descriptor the checksum and sizes stand as zero here, and endEntry writes the real
    // ones after the data. Without one they must be final before this call.
    put32(header, descriptor ? 0 : r.crc);
    put32(header, descriptor ? 0 : (wide ? max32 : quint32(r.compressed)));
    put32(header, descriptor ? 0 : (wide ? max32 : quint32(r.uncompressed)));
    QByteArray extra = localExtra;
    if (wide) {
        put16(extra, 0x0001);
        put16(extra, 16);
        put64(extra, descriptor ? 0 : r.uncompressed);
        put64(extra, descriptor ? 0 : r.compressed);
    }
    put16(header, quint32(r.name.size()));
    put16(header, quint32(extra.size()));
    header += r.name;
    header += extra;
    // Remembered for endEntry, whose descriptor must use the width chosen here. There is one such
    // flag per writer, so entries can't be nested or interleaved.
    _wideDescriptor = wide;
    return write(header);
}

// Does nothing unless beginEntry set bit 3. Otherwise r must by now hold the final checksum and
// both sizes.
bool ZipWriter::endEntry(const CentralRecord& r)
{
    if (!(r.flags & 8))
        return true;
    QByteArray descriptor;
    put32(descriptor, 0x08074b50);
    put32(descriptor, r.crc);
    if (_wideDescriptor) {
        put64(descriptor, r.compressed);
        put64(descriptor, r.uncompressed);
    } else {
        put32(descriptor, quint32(r.compressed));
        put32(descriptor, quint32(r.uncompressed));
    }
    return write(descriptor);
}

bool ZipWriter::finish()
{
    const quint64 start = position();
    for (const CentralRecord& r : _records) {
        // Equality counts as too large, because the maximum itself is the marker that sends a
        // reader to the zip64 block.
        const bool wideU = r.uncompressed >= max32, wideC = r.compressed >= max32, wideO = r.offset >= max32;
        QByteArray zip64;
        if (wideU || wideC || wideO) {
            QByteArray fields;
            // Same order as takeZip64 reads. A small entry lying beyond 4 GiB gets only its offset
            // here: 8 bytes of fields, 12 with tag and length.
            if (wideU)
                put64(fields, r.uncompressed);
            if (wideC)
                put64(fields, r.compressed);
            if (wideO)
                put64(fields, r.offset);
            put16(zip64, 0x0001);
            put16(zip64, quint32(fields.size()));
            zip64 += fields;
        }
        QByteArray record;
        put32(record, 0x02014b50);
        put16(record, r.madeBy);
        put16(record, zip64.isEmpty() ? r.needed : std::max<quint32>(r.needed, 45));
        put16(record, r.flags);
        put16(record, r.method);
        put16(record, r.dosTime);
        put16(record, r.dosDate);
        put32(record, r.crc);
        put32(record, wideC ? max32 : quint32(r.compressed));
        put32(record, wideU ? max32 : quint32(r.uncompressed));
        put16(record, quint32(r.name.size()));
        put16(record, quint32(zip64.size() + r.extra.size()));
        put16(record, quint32(r.comment.size()));
        put16(record, 0);
        put16(record, r.internal);
        put32(record, r.external);
        put32(record, wideO ? max32 : quint32(r.offset));
        record += r.name;
        record += zip64;
        record += r.extra;
        record += r.comment;
        if (!write(record))
            return false;
    }
    // Taken before the end records are written, since it must cover the directory entries alone.
    const quint64 size = position() - start;
    const quint64 count = _records.size();
    QByteArray end;
    if (count >= 0xffff || start >= max32 || size >= max32) {
        const quint64 zip64End = position();
        put32(end, 0x06064b50);
        // Counts the bytes after this field, 56 in all less the 12 of signature and length.
        // readCentralDirectory reads the same 56.
        put64(end, 44);
        put16(end, 0x031e);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, size);
        put64(end, start);
        // The locator has to sit directly before the end record, where readCentralDirectory looks
        // for it 20 bytes back.
        put32(end, 0x07064b50);
        put32(end, 0);
        put64(end, zip64End);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, quint32(std::min<quint64>(count, 0xffff)));
    put16(end, quint32(std::min<quint64>(count, 0xffff)));
    put32(end, quint32(std::min<quint64>(size, max32)));
    put32(end, quint32(std::min<quint64>(start, max32)));
    put16(end, 0);
    // The flush is what gets the last buffered bytes to the descriptor; the archive is complete
    // only if this returns true.
    return write(end) && flush();
}

bool ZipWriter::fail(int error)
{
    // Zero would read as no error, so an unset errno becomes EIO.
    _error = error ? error : EIO;
    return false;
}

bool ZipWriter::writeOut(const char* data, std::size_t size)
{
    if (injected("write"))
        return fail(EIO);
    if (!writeAll(_fd, data, size))
        return fail(errno);
    _position += size;
    return true;
}

bool ZipWriter::copyByReading(int source, quint64 offset, quint64 length)
{
    std::vector<char> chunk(bufferSize);
    while (length > 0) {
        const std::size_t n = std::size_t(std::min<quint64>(length, chunk.size()));
        // Takes an explicit offset for each chunk. errno can be zero when the read falls short
        // without a system error, and EIO then stands in.
        if (!readExact(source, offset, chunk.data(), n))
            return fail(errno ? errno : EIO);
        if (!writeOut(chunk.data(), n))
            return false;
        offset += n;
        length -= n;
    }
    return true;
}

} // namespace kvo::archive
