#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

using EVP_MD_CTX = struct evp_md_ctx_st;

// The payload frame: head digest, body, trailer digest and the total size as the last field.
inline constexpr qint64 DigestLength = 40;
inline constexpr qint64 PayloadFrameSize = 2 * DigestLength + 4;
inline constexpr qint64 RecordHeaderSize = 9; // data size, id, name length
inline constexpr int MaxEntryCount = 0xFFFF;
inline constexpr int MaxNameLength = 0xFF;
// Entries are hashed and copied in blocks of this size.
inline constexpr qint64 CopyBlockSize = qint64(1) << 20;

struct PayloadRecord {
    quint32 id = 0;
    QByteArray name;
    quint32 size = 0;
    qint64 dataStart = 0; // absolute file offset of the first data byte
};

struct PayloadLayout {
    quint32 totalSize = 0;
    QByteArray digest;
    std::vector<PayloadRecord> records;
};

// Checks the payload at the end of the open file: the frame, equal head and trailer digests,
// the SHA-1 of the body, and entry records that stay inside the body. Describes what it found.
bool ReadPayloadLayout(int descriptor, PayloadLayout &layout);

// Incremental SHA-1 rendered as 40 upper-case hexadecimal digits.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;
    void add(const char *data, qint64 length);
    QByteArray hexDigest();

private:
    EVP_MD_CTX *m_context;
};

void PutUInt16(QByteArray &bytes, quint16 value);
void PutUInt32(QByteArray &bytes, quint32 value);
