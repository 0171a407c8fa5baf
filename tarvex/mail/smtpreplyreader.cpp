/*
 * Cuts the bytes a device delivers into lines and gathers the lines into replies. readAvailable()
 * splits each chunk at line feeds and carries the unfinished tail over in m_partialLine;
 * takeLine() announces a line, then skips it or adds it to m_reply. Slots run in the middle of
 * this work, so the device and the reader itself are checked again before reading goes on.
 */
#include "smtpreplyreader.h"

namespace {

// The code of a line that begins with three digits, or 0.
int ReplyCode(const QString &line)
{
    if (line.size() < 3)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if (!line.at(i).isDigit() || line.at(i).unicode() > u'9')
            return 0;
    }
    return line.left(3).toInt();
}

} // namespace

SmtpReplyReader::SmtpReplyReader(QObject *parent) : QObject(parent), m_timer(this)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("Reply failed: not complete within the time-out")); });
}

void SmtpReplyReader::setDevice(QIODevice *device)
{
    if (m_device)
        m_device->disconnect(this);
    clear();
    m_device = device;
    if (device)
        connect(device, &QIODevice::readyRead, this, &SmtpReplyReader::readAvailable);
}

void SmtpReplyReader::clear()
{
    m_timer.stop();
    m_partialLine.clear();
    m_reply = SmtpReply();
    m_replyBytes = 0;
}

void SmtpReplyReader::readAvailable()
{
    // The device may go away in a slot of ours; QPointer notices.
    while (m_device && m_device->bytesAvailable() > 0) {
        // The tail kept is at most MaxLineBytes long, so a line reaches at most 16384 bytes before
        // a bound stops it.
        const QByteArray chunk = m_device->read(MaxLineBytes);
        // A running timer is not restarted, so a reply that trickles in gains no time.
        if (!m_timer.isActive())
            m_timer.start();
        qsizetype begin = 0;
        qsizetype end = 0;
        while ((end = chunk.indexOf('\n', begin)) >= 0) {
            if (!takeLine(m_partialLine + chunk.mid(begin, end - begin)))
                return;
            m_partialLine.clear();
            begin = end + 1;
        }
        m_partialLine += chunk.mid(begin);
        if (m_partialLine.size() > MaxLineBytes)
            return fail(QStringLiteral("Reply failed: a line longer than %1 bytes").arg(MaxLineBytes));
        // Only lines outside a reply came: nothing is pending that could time out.
        if (m_partialLine.isEmpty() && m_reply.lines.isEmpty())
            m_timer.stop();
    }
}

// One line: false when reading stops (a bound broken, or the device gone in a slot).
bool SmtpReplyReader::takeLine(const QByteArray &raw)
{
    // The extra byte is room for a '\r' still at the end.
    if (raw.size() > MaxLineBytes + 1) {
        fail(QStringLiteral("Reply failed: a line longer than %1 bytes").arg(MaxLineBytes));
        return false;
    }
    const QString line = QString::fromLatin1(raw.endsWith('\r') ? raw.chopped(1) : raw);
    const QPointer<SmtpReplyReader> alive(this);
    Q_EMIT lineReceived(line);
    if (!alive || !m_device)
        return false;
    const int code = ReplyCode(line);
    const bool continues = line.size() > 3 && line.at(3) == u'-';
    if (m_reply.lines.isEmpty() && code == 0)
        return true; // not part of a reply
    // After "250-a", the lines "hello" and "220 x" both land here and neither ends the reply; "250
    // b" does.
    if (!m_reply.lines.isEmpty() && code != m_reply.code) {
        m_reply.lines << line; // a line inside a reply of several lines
    } else {
        m_reply.code = code;
        m_reply.lines << line;
    }
    m_replyBytes += raw.size() + 1;
    if (m_reply.lines.size() > MaxReplyLines) {
        fail(QStringLiteral("Reply failed: more than %1 lines").arg(MaxReplyLines));
        return false;
    }
    if (m_replyBytes > MaxReplyBytes) {
        fail(QStringLiteral("Reply failed: more than %1 bytes").arg(MaxReplyBytes));
        return false;
    }
    if (continues || code != m_reply.code)
        return true;
    // Copied and cleared before the signal, so a slot finds the reader ready for the next reply.
    const SmtpReply reply = m_reply;
    clear();
    Q_EMIT replyReceived(reply);
    return alive && m_device;
}

void SmtpReplyReader::fail(const QString &why)
{
    // Detaching comes first, so a device set by a slot of replyFailed() stays.
    setDevice(nullptr);
    Q_EMIT replyFailed(why);
}
