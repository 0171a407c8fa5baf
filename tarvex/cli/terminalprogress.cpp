#include "cli/terminalprogress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QByteArray EraseToEndOfLine = "\x1b[K";

} // namespace

TerminalProgress::TerminalProgress(int fileDescriptor)
    : m_descriptor(fileDescriptor), m_terminal(::isatty(fileDescriptor) == 1)
{
}

void TerminalProgress::show(const TransferProgress &progress)
{
    if (!m_terminal)
        return;
    // One column stays free: a line that fills the terminal would wrap on some of them.
    write('\r' + progressLine(progress, width() - 1).toUtf8() + EraseToEndOfLine);
    m_shown = true;
}

void TerminalProgress::clear()
{
    if (!m_shown)
        return;
    write('\r' + EraseToEndOfLine);
    m_shown = false;
}

int TerminalProgress::width() const
{
    winsize size {};
    if (::ioctl(m_descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col;
    return FallbackWidth;
}

void TerminalProgress::write(const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            return; // a terminal that went away takes no progress line
        written += n;
    }
}
