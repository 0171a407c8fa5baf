#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// True when a log line shows the secret, plainly or in Base64 (as AUTH exchanges carry it).
inline bool RevealsSecret(const QStringList &log, const QString &secret)
{
    const QByteArray secretBytes = secret.toUtf8();
    for (const QString &line : log) {
        if (line.contains(secret))
            return true;
        for (const QString &token : line.split(u' ', Qt::SkipEmptyParts)) {
            const auto decoded = QByteArray::fromBase64Encoding(
                token.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded && decoded.decoded.contains(secretBytes))
                return true;
        }
    }
    return false;
}
