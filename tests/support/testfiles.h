#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small file helpers for tests: whole-file writes and reads, and what a folder holds.
bool WriteBytes(const QString &path, const QByteArray &content);
QByteArray ReadBytes(const QString &path); // empty when the file cannot be read
// Every file below a folder as paths relative to it, sorted; the upload ledgers ("tarvex.log")
// left out.
QStringList FilesBelow(const QString &folder);
