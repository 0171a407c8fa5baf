/*
 * Finds and checks a payload at the end of a file, working from the back: the last field gives the
 * total size, which locates the head digest, and only when both digests and the hash of the body
 * agree are the entry records read. The records hold file offsets rather than data, so the
 * descriptor must stay open for whoever reads the entries. Reads go through pread and leave the
 * descriptor's file position alone. Sha1 and the two Put functions produce the same digest form
 * and byte order for the writing side.
 */
#include "setup/payloadformat.h"

#include <QtEndian>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// pread may deliver less than asked, so the loop goes on until count bytes are there. Reaching the
// end of the file first counts as failure.
bool ReadAt(int descriptor, char *buffer, qint64 count, qint64 offset)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(descriptor, buffer + done, static_cast<size_t>(count - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

QByteArray HashRange(int descriptor, qint64 start, qint64 end)
{
    ::posix_fadvise(descriptor, start, end - start, POSIX_FADV_SEQUENTIAL);
    Sha1 hash;
    QByteArray block(std::min(CopyBlockSize, end - start), Qt::Uninitialized);
    for (qint64 position = start; position < end;) {
        const ssize_t got = ::pread(descriptor, block.data(),
                                    static_cast<size_t>(std::min<qint64>(block.size(), end - position)),
                                    position);
        if (got < 0 && errno == EINTR)
            continue;
        // A read error or early end leaves a digest of fewer bytes, which then fails the
        // comparison in ReadPayloadLayout.
        if (got <= 0)
            break;
        hash.add(block.constData(), got);
        position += got;
    }
    return hash.hexDigest();
}

// Reads a range of the file front to back through a buffer, so that a payload of many small
// entries costs a few large reads rather than two per entry.
class BufferedReader {
public:
    BufferedReader(int descriptor, qint64 position, qint64 end)
        : m_descriptor(descriptor), m_position(position), m_end(end)
    {
    }

    qint64 position() const { return m_position; }
    qint64 left() const { return m_end - m_position; }
    // Moves only the position. The next read still uses the buffer if its bytes lie inside, and
    // refills it otherwise.
    void skip(qint64 count) { m_position += count; }

    // Reads count bytes (at most a buffer's worth) at the position; false past the end.
    bool read(char *out, qint64 count)
    {
        if (count > left())
            return false;
        // A refill starts at the position itself, so a request that straddles the end of the
        // buffer is read whole: with 5 bytes left of a 9-byte header, all 9 come from the new
        // buffer. This works because requests here are at most 255 bytes, far below BufferSize.
        if (m_position < m_bufferStart || m_position + count > m_bufferStart + m_buffer.size()) {
            m_buffer.resize(std::min(BufferSize, left()));
            if (!ReadAt(m_descriptor, m_buffer.data(), m_buffer.size(), m_position))
                return false;
            m_bufferStart = m_position;
        }
        std::memcpy(out, m_buffer.constData() + (m_position - m_bufferStart), size_t(count));
        m_position += count;
        return true;
    }

private:
    static constexpr qint64 BufferSize = 64 * 1024;
    int m_descriptor;
    qint64 m_position;
    qint64 m_end;
    QByteArray m_buffer;
    qint64 m_bufferStart = 0;
};

// Walks the records without reading their data. With the body at offset 1000, the count takes 2
// bytes, the header 9 and a name such as "Setup.~lst" 10, so the first entry's dataStart is 1021.
bool ReadRecords(int descriptor, qint64 position, qint64 end, std::vector<PayloadRecord> &records)
{
    BufferedReader body(descriptor, position, end);
    uchar count[2];
    if (!body.read(reinterpret_cast<char *>(count), 2))
        return false;
    const quint16 entries = qFromLittleEndian<quint16>(count);
    records.reserve(entries);
    for (quint16 i = 0; i < entries; ++i) {
        uchar header[RecordHeaderSize];
        if (!body.read(reinterpret_cast<char *>(header), RecordHeaderSize))
            return false;
        PayloadRecord record;
        record.size = qFromLittleEndian<quint32>(header);
        record.id = qFromLittleEndian<quint32>(header + 4);
        record.name.resize(header[8]);
        // The size comes from the file, so it is checked against the rest of the body before skip;
        // otherwise the position could pass the end.
        if (!body.read(record.name.data(), record.name.size()) || body.left() < record.size)
            return false;
        record.dataStart = body.position();
        body.skip(record.size);
        records.push_back(std::move(record));
    }
    return true;
}

} // namespace

// In a file of 10000 bytes whose last field says 600, the payload starts at 9400 and the body runs
// from 9440 to 9956, that is 600 less the 84 bytes of the frame. The layout is changed before the
// records are parsed, so its content counts only when the result is true.
bool ReadPayloadLayout(int descriptor, PayloadLayout &layout)
{
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const qint64 fileSize = info.st_size;
    if (fileSize < PayloadFrameSize)
        return false;

    char trailer[DigestLength + 4];
    if (!ReadAt(descriptor, trailer, sizeof trailer, fileSize - qint64(sizeof trailer)))
        return false;
    const quint32 totalSize = qFromLittleEndian<quint32>(trailer + DigestLength);
    // The lower bound keeps the body length from going negative, the upper one keeps payloadStart
    // inside the file.
    if (totalSize < PayloadFrameSize || totalSize > fileSize)
        return false;

    const qint64 payloadStart = fileSize - totalSize;
    char head[DigestLength];
    // This cheap comparison turns away files without a payload before the whole body is hashed.
    if (!ReadAt(descriptor, head, DigestLength, payloadStart)
        || std::memcmp(head, trailer, DigestLength) != 0)
        return false;

    const qint64 bodyStart = payloadStart + DigestLength;
    const qint64 bodyEnd = fileSize - qint64(sizeof trailer);
    const QByteArray digest = HashRange(descriptor, bodyStart, bodyEnd);
    if (digest != QByteArrayView(head, DigestLength))
        return false;

    layout.totalSize = totalSize;
    layout.digest = digest;
    layout.records.clear();
    return ReadRecords(descriptor, bodyStart, bodyEnd, layout.records);
}

Sha1::Sha1() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha1::~Sha1()
{
    EVP_MD_CTX_free(m_context);
}

void Sha1::add(const char *data, qint64 length)
{
    EVP_DigestUpdate(m_context, data, static_cast<size_t>(length));
}

// Ends the hash, so it can be called once and add must not follow. The 20 bytes become 40 digits,
// which is DigestLength; upper case matters because ReadPayloadLayout compares the text exactly.
QByteArray Sha1::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, digest, &length);
    return QByteArray(reinterpret_cast<const char *>(digest), length).toHex().toUpper();
}

// The low byte comes first, as ReadRecords expects: 258 is stored as 02 01.
void PutUInt16(QByteArray &bytes, quint16 value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 2);
}

void PutUInt32(QByteArray &bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}
