#pragma once

#include <QString>

// Why a network operation failed, as its "! " line tells it: the context names the step that
// failed ("Connect failed", "Login failed", "Upload failed", "MKD not done") and the reason is
// what the server or the system said. The reason alone is what a ledger records; the line is
// what a log shows.
struct Failure {
    QString context;
    QString reason;

    bool isEmpty() const { return context.isEmpty() && reason.isEmpty(); }
    QString line() const { return context.isEmpty() ? reason : context + QStringLiteral(": ") + reason; }
    friend bool operator==(const Failure &, const Failure &) = default;
};
