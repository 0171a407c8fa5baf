#pragma once

#include <QByteArray>
#include <QString>

// Small file helpers for tests: whole-file writes and reads.
bool WriteBytes(const QString &path, const QByteArray &content);
QByteArray ReadBytes(const QString &path); // empty when the file cannot be read
