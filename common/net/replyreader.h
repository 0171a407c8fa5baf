#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QIODevice;

// One reply of an FTP or SMTP server.
struct ServerReply {
    int code = 0;
    QStringList lines; // every line of the reply, line ends removed

    QString text() const { return lines.join(u' '); }
    QString lastText() const; // the last line after its code and separator ("334 abc" -> "abc")
    bool isPreliminary() const { return code >= 100 && code < 200; }
    bool isPositive() const { return code >= 200 && code < 300; }
};

// Reads a server's replies from a device (a socket) as RFC 959 and RFC 5321 frame them: "ddd-"
// begins a reply of several lines that ends with a line beginning with the same digits and a
// blank ("ddd " or "ddd" alone); a single line "ddd text" is a whole reply. Lines that arrive
// before the start of a reply are reported and skipped.
//
// Nothing a server sends can hold the reader or its memory: a line longer than MaxLineBytes
// without a line end, or a reply (stray lines before it included) of more than MaxReplyLines lines
// or MaxReplyBytes bytes stops the reader: it detaches from the device and emits replyFailed. The
// owner closes the connection and bounds the time a reply may take (CommandChannel). A slot connected to the signals may detach the device, close or delete it: the
// reader hands out no further line of that device.
class ReplyReader : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype MaxLineBytes = 8 * 1024;
    static constexpr int MaxReplyLines = 100;
    static constexpr qsizetype MaxReplyBytes = 64 * 1024;
    enum class Encoding { Utf8, Latin1 }; // how reply lines become text

    explicit ReplyReader(Encoding encoding, QObject *parent = nullptr);

    void setDevice(QIODevice *device); // nullptr detaches; a partial reply is dropped either way
    void clear();                       // drops a partial reply; reading goes on
    bool hasPartialReply() const { return m_replyBytes > 0; }

Q_SIGNALS:
    void lineReceived(const QString &line);       // every line as it arrived
    void replyReceived(const ServerReply &reply); // one whole reply
    void replyFailed(const QString &reason);      // a bound was broken; the text holds "failed"

private:
    void readAvailable();
    bool takeLine(const QByteArray &raw);
    bool overLimits() const;
    void fail(const QString &reason);
    QString lineText(QByteArray raw) const;

    Encoding m_encoding;
    QPointer<QIODevice> m_device;
    QMetaObject::Connection m_readConnection;
    ServerReply m_partial;
    qsizetype m_replyBytes = 0;
    int m_replyLines = 0;
};
