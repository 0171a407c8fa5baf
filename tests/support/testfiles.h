#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small file helpers for tests: whole-file writes and reads, and contents to write.
bool WriteBytes(const QString &path, const QByteArray &content);
QByteArray ReadBytes(const QString &path); // empty when the file cannot be read

// Every byte value, CR and LF included, in a pattern that does not repeat at block sizes.
QByteArray BinaryContent(qsizetype size);
// Pseudo-random bytes, the same for the same seed.
QByteArray RandomBytes(qsizetype size, quint32 seed = 4711);
// Every file below a folder as paths relative to it, sorted; the upload ledgers ("tarvex.log")
// left out.
QStringList FilesBelow(const QString &folder);
