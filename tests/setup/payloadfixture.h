#pragma once

// Payload bytes made by hand, independent of the code under test, and installer files made by
// the payload builder.

#include "setup/payloadwriter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <vector>

struct RawEntry {
    quint32 id;
    QByteArray name;
    QByteArray data;
};

inline QByteArray LittleEndian32(quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

inline QByteArray PayloadBody(const std::vector<RawEntry> &entries)
{
    char count[2];
    qToLittleEndian(quint16(entries.size()), count);
    QByteArray body(count, 2);
    for (const RawEntry &entry : entries) {
        body += LittleEndian32(quint32(entry.data.size())) + LittleEndian32(entry.id);
        body += char(entry.name.size()) + entry.name + entry.data;
    }
    return body;
}

// Head digest, body, trailer digest and total size around the body.
inline QByteArray PayloadFrame(const QByteArray &body, bool upperCase = true)
{
    QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
    if (upperCase)
        digest = digest.toUpper();
    return digest + body + digest + LittleEndian32(quint32(body.size() + 84));
}

inline QByteArray HandMadePayload(const std::vector<RawEntry> &entries, bool upperCase = true)
{
    return PayloadFrame(PayloadBody(entries), upperCase);
}

// Something that looks like an executable image in front of a payload.
inline QByteArray ProgramImage()
{
    return QByteArray("\x7f" "ELF") + QByteArray(300, '\x01');
}

inline QString WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A program image with a payload written by the builder's code.
inline QString WriteInstaller(const QString &path, const std::vector<PayloadItem> &items)
{
    WriteFile(path, ProgramImage());
    AppendPayload(path, items);
    return path;
}

inline QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
