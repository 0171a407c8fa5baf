/*
 * Cuts a device's byte stream into lines and gathers the lines into replies. readyRead drives a
 * loop that passes each line to takeLine, which counts it against the limits, emits it and closes
 * the reply on its last line. A slot run by these signals may detach the device or delete the
 * reader, so both functions hold guarded pointers and check them before going on.
 */
#include "common/net/replyreader.h"

#include <QIODevice>

#include <optional>

namespace {

// "ddd" followed by nothing, a blank or a hyphen starts a reply line.
std::optional<int> ReplyCode(const QString &line)
{
    if (line.size() < 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < u'0' || line[i] > u'9')
            return std::nullopt;
    }
    if (line.size() > 3 && line[3] != u' ' && line[3] != u'-')
        return std::nullopt;
    return line.left(3).toInt();
}

// Inside a 250 reply, "250-a" and "251 b" leave it open, while "250 c" and a bare "250" end it.
bool IsLastReplyLine(const QString &line, int code)
{
    return ReplyCode(line) == code && (line.size() == 3 || line[3] == u' ');
}

} // namespace

QString ServerReply::lastText() const
{
    return lines.isEmpty() ? QString() : lines.last().mid(4);
}

ReplyReader::ReplyReader(Encoding encoding, QObject *parent)
    : QObject(parent), m_encoding(encoding)
{
}

void ReplyReader::setDevice(QIODevice *device)
{
    disconnect(m_readConnection);
    clear();
    m_device = device;
    if (!device)
        return;
    m_readConnection = connect(device, &QIODevice::readyRead, this, &ReplyReader::readAvailable);
    // Bytes already buffered raise no new readyRead, so a first read is queued; it finds nothing
    // to do if the device is detached by then.
    if (device->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ReplyReader::readAvailable, Qt::QueuedConnection);
}

void ReplyReader::clear()
{
    m_partial = ServerReply();
    m_replyBytes = 0;
    m_replyLines = 0;
}

void ReplyReader::readAvailable()
{
    const QPointer<ReplyReader> alive(this);
    const QPointer<QIODevice> device = m_device;
    while (alive && device && m_device == device && device->bytesAvailable() > 0) {
        if (!device->canReadLine()) {
            // A line of MaxLineBytes may still wait for its LF after a CR, so one extra byte is
            // allowed.
            if (device->bytesAvailable() > MaxLineBytes + 1)
                fail(QStringLiteral("Reply failed: a line longer than %1 bytes").arg(MaxLineBytes));
            return;
        }
        // Content of 8192 bytes plus CR LF makes 8194; asking for one byte more shows a line that
        // is too long.
        const QByteArray raw = device->readLine(MaxLineBytes + 3);
        if (!raw.endsWith('\n') || raw.size() > MaxLineBytes + 2) {
            fail(QStringLiteral("Reply failed: a line longer than %1 bytes").arg(MaxLineBytes));
            return;
        }
        if (!takeLine(raw))
            return;
    }
}

// Adds one line to the reply under way; false when the reader stopped meanwhile.
bool ReplyReader::takeLine(const QByteArray &raw)
{
    const QPointer<ReplyReader> alive(this);
    const QPointer<QIODevice> device = m_device;
    m_replyBytes += raw.size();
    ++m_replyLines;
    if (overLimits()) {
        fail(m_replyLines > MaxReplyLines
                 ? QStringLiteral("Reply failed: more than %1 lines").arg(MaxReplyLines)
                 : QStringLiteral("Reply failed: more than %1 bytes").arg(MaxReplyBytes));
        return false;
    }
    const QString line = lineText(raw);
    Q_EMIT lineReceived(line);
    if (!alive || !device || m_device != device)
        return false;
    if (m_partial.lines.isEmpty()) {
        const std::optional<int> code = ReplyCode(line);
        if (!code)
            return true; // not the start of a reply: reported and skipped
        m_partial.code = *code;
    }
    m_partial.lines.append(line);
    if (!IsLastReplyLine(line, m_partial.code))
        return true;
    const ServerReply reply = std::exchange(m_partial, ServerReply());
    // The counters restart before the signal, so a slot sees an idle reader and may attach another
    // device.
    clear();
    Q_EMIT replyReceived(reply);
    return alive && device && m_device == device;
}

bool ReplyReader::overLimits() const
{
    return m_replyLines > MaxReplyLines || m_replyBytes > MaxReplyBytes;
}

void ReplyReader::fail(const QString &reason)
{
    // Detaching comes before the signal, so that a slot may call setDevice and its new device is
    // kept.
    disconnect(m_readConnection);
    m_device = nullptr;
    clear();
    Q_EMIT replyFailed(reason);
}

QString ReplyReader::lineText(QByteArray raw) const
{
    while (raw.endsWith('\n') || raw.endsWith('\r'))
        raw.chop(1);
    QString line = m_encoding == Encoding::Utf8 ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
    return line.replace(u'\r', u' ');
}
