#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

// One whole reply of the server.
struct SmtpReply {
    int code = 0;
    QStringList lines; // every line of the reply, line ends removed
    // The last line after its code and separator ("334 abc" -> "abc").
    QString lastText() const { return lines.isEmpty() ? QString() : lines.last().mid(4); }
};

// Reads the server's replies from a socket: "ddd-" begins a reply of several lines that ends with
// a line beginning "ddd " (or "ddd" alone) with the same digits; lines outside a reply are
// reported and skipped. Bounded: a line longer than MaxLineBytes, a reply of more than
// MaxReplyLines lines or MaxReplyBytes bytes, or a reply not complete within the time-out from
// its first byte stops the reader (it detaches) and emits replyFailed(). A slot may close or
// delete the device from any signal: the reader hands out no further lines.
class SmtpReplyReader : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype MaxLineBytes = 8 * 1024;
    static constexpr int MaxReplyLines = 100;
    static constexpr qsizetype MaxReplyBytes = 64 * 1024;

    explicit SmtpReplyReader(QObject *parent = nullptr);
    void setDevice(QIODevice *device); // nullptr detaches; drops any partial reply
    void setTimeout(int milliseconds) { m_timer.setInterval(milliseconds); }
    void clear();

Q_SIGNALS:
    void lineReceived(const QString &line);
    void replyReceived(const SmtpReply &reply);
    void replyFailed(const QString &reason); // the reason contains "failed"

private:
    void readAvailable();
    bool takeLine(const QByteArray &raw);
    void fail(const QString &why);

    QPointer<QIODevice> m_device;
    QTimer m_timer;
    QByteArray m_partialLine;
    SmtpReply m_reply;
    qsizetype m_replyBytes = 0;
};
