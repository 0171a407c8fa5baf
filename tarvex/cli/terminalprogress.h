#pragma once

#include "engine/transferprogress.h"

#include <QByteArray>

// The one progress line "tarvex run" keeps at the bottom of a terminal: each show() rewrites
// it in place (carriage return, the line fitted to the terminal's width, the rest of the line
// erased), and clear() takes it away before a log line is printed in its place, so log lines
// never mix with it. When the output is no terminal (a file, a pipe, the journal) nothing of
// the kind is ever written.
class TerminalProgress {
public:
    static constexpr int FallbackWidth = 80;

    explicit TerminalProgress(int fileDescriptor);

    bool isTerminal() const { return m_terminal; }
    void show(const TransferProgress &progress);
    void clear();

private:
    int width() const;
    void write(const QByteArray &bytes);

    int m_descriptor;
    bool m_terminal;
    bool m_shown = false;
};
