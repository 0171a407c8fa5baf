/*
 * Parses the trimmed text once as an unsigned number and refuses values over 65535 before the
 * narrowing cast could wrap them.
 */
#include "common/net/porttext.h"

std::optional<quint16> PortFromText(const QString &text, quint16 blankMeans)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return blankMeans != 0 ? std::optional<quint16>(blankMeans) : std::nullopt;
    bool valid = false;
    const uint port = trimmed.toUInt(&valid);
    if (!valid || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}
