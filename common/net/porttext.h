#pragma once

#include <QString>

#include <optional>

// The port a client connects to, from the text a user typed: 1 to 65535, blanks at either end
// dropped. A blank text means blankMeans; with blankMeans 0 it is refused like any other bad text.
std::optional<quint16> PortFromText(const QString &text, quint16 blankMeans = 0);
