#pragma once

#include <QString>

// A protocol line of the client as a log shows it: the PASS line with the password masked.
QString ShownProtocolLine(const QString &line);
