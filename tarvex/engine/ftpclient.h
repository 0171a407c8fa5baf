#pragma once

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QEventLoop;
class QTcpServer;
class QTcpSocket;

// FTP client for uploads in active mode (RFC 959). Every operation is synchronous for its
// caller but keeps the event loop running while it waits, so timers and window events go on;
// a second operation started meanwhile (from a timer, say) is refused with an error message
// and a "! " line, and without operationEnded, as it never began. Each command sent, each
// reply line received and each local failure is reported as a protocol line ("> ", "< ", "! ").
// The client's own failure lines for connect, login and upload contain the word "failed".
//
// An operation that makes no progress for the time-out (15 s unless set; every block of data
// sent starts it again) is abandoned: both connections are closed and the error message is
// "426 Timeout". No command is ever sent whose argument contains CR or LF.
class FtpClient : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 15000;
    static constexpr quint16 DefaultPort = 21;

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    void setHostName(const QString &host);
    QString hostName() const;
    // The port as stored in a job: blank means 21; anything but a number 1..65535 makes
    // Connect fail with a message naming it.
    void setPort(const QString &port);
    void setUserName(const QString &user);
    void setPassword(const QString &password);
    void setLocalFileName(const QString &path);
    void setHostFileName(const QString &remotePath); // the whole remote path for MKD and STOR
    void setTimeout(int milliseconds);

    bool Connected() const; // the control connection is open (also after a refused login)
    // Opens the control connection, reads the greeting, sends USER, PASS only after 331
    // (230 means logged in) and then "TYPE I". After a refused login the connection stays open.
    bool Connect();
    bool MakeDirectory(); // "MKD " + host file name; quiet about its failures
    // Listens on the control connection's local address, announces it with PORT (EPRT on
    // IPv6), sends "STOR " + host file name and streams the local file. Only a caller from the
    // server's address is taken as the data connection. Succeeds only when every byte went
    // out, the data connection closed cleanly and the server answered 226 or 250.
    bool Upload();
    bool Quit(); // "QUIT" when connected, nothing otherwise; the connection is closed after it
    QString ErrorMessage() const; // empty exactly after a successful operation

Q_SIGNALS:
    void protocolLine(const QString &line);
    void operationEnded(); // end of every operation, successful or not

private:
    struct Reply {
        int code = 0;
        QStringList lines;
        QString text() const { return lines.join(u' '); }
        bool isPreliminary() const { return code >= 100 && code < 200; }
        bool isPositive() const { return code >= 200 && code < 300; }
    };
    struct DataTransfer;

    bool runOperation(const std::function<QString()> &operation);
    QString connectAndLogIn();
    QString logIn();
    QString makeDirectory();
    QString upload();
    QString quit();
    QString sendFile(DataTransfer &transfer);
    bool waitForDrain(DataTransfer &transfer, const std::function<bool()> &serverReplied);

    QString failure(const QString &context, const QString &error);
    bool waitUntil(const std::function<bool()> &ready);
    void restartIdleTimer();
    void wake();
    void closeControl();

    void sendCommand(const QString &command);
    std::optional<Reply> readReply();
    bool takeReplyLines();
    void discardStrayReplies();
    QString lostConnectionText() const;

    bool listenForData(DataTransfer &transfer);
    void acceptDataConnection(DataTransfer &transfer);
    QString portCommand(const QHostAddress &address, quint16 port) const;

    QString m_host;
    QString m_port;
    QString m_user;
    QString m_password;
    QString m_localFile;
    QString m_hostFile;
    QString m_error;

    QPointer<QTcpSocket> m_control;
    QTimer m_idleTimer;
    QEventLoop *m_loop = nullptr;
    bool m_busy = false;
    bool m_timedOut = false;
    Reply m_partialReply;
    std::optional<Reply> m_completeReply;
};
