#pragma once

#include "common/net/peertrust.h"
#include "common/net/replyreader.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>

// A small SMTP client (RFC 5321) with authentication (RFC 4954: PLAIN, LOGIN, CRAM-MD5) that
// composes a plain-text message in ISO-8859-1 itself. Every operation starts one exchange with
// the server and returns at once: true when the exchange was started, false when it was refused
// (the client is still busy with the previous exchange, or the operation makes no sense in the
// present state). The end of each exchange is reported by requestDone(). Every command sent is
// shown as "> " + line and every reply line as "< " + line through display(); the lines of the
// authentication exchange that carry the user name or the password are shown masked. Local
// failures are shown as "! " + text. Replies are bounded in line length, size and time; a reply
// beyond a bound ends the session with a "! " line that says it failed.
//
// With MailSecurity::Tls the session is encrypted from the first byte; with StartTls the owner
// calls StartTls() after the EHLO, which encrypts the session and says EHLO again. The server's
// certificate is checked as PeerTrust says; a refused one ends the session with a "! " line that
// holds "failed" and the certificate's fingerprint. While a session that should be encrypted is
// not, the client refuses to authenticate or to send a mail.
class SmtpClient : public QObject {
    Q_OBJECT
public:
    enum class AuthType { None, Plain, Login, CramMD5 };
    enum class Request { Connect, Helo, Ehlo, StartTls, Auth, Mail, Quit };
    Q_ENUM(AuthType)
    Q_ENUM(Request)

    // Body lines longer than this are cut to it.
    static constexpr int MaxBodyLineLength = 1022;
    static constexpr int DefaultReplyTimeout = 30000;
    static inline const QString MaskedText = QStringLiteral("********");

    explicit SmtpClient(QObject *parent = nullptr);
    ~SmtpClient() override;

    void setHost(const QString &host) { m_host = host; }
    void setPort(const QString &port) { m_port = port; }
    void setSignOn(const QString &signOn) { m_signOn = signOn; }
    void setUsername(const QString &username) { m_username = username; }
    void setPassword(const QString &password) { m_password = password; }
    void setAuthType(AuthType type) { m_authType = type; }
    void setMailFrom(const QString &address) { m_mailFrom = address; }
    void setHdrFrom(const QString &value) { m_hdrFrom = value; }
    void setHdrTo(const QString &value) { m_hdrTo = value; }
    void setHdrSubject(const QString &value) { m_hdrSubject = value; }
    // The body of the message, one line per line; longer lines are cut to MaxBodyLineLength.
    void setBody(const QStringList &lines);
    const QStringList &body() const { return m_body; }
    // Time allowed for each reply of the server, to its first byte and from there to its end;
    // the session is closed when it passes.
    void setReplyTimeout(int milliseconds);
    // How the next Connect() protects the session, and the server certificate it accepts
    // (empty: the system's trusted certificates and the host name decide).
    void setSecurity(MailSecurity security) { m_security = security; }
    void setPinnedFingerprint(const QString &fingerprint) { m_trust = PeerTrust(fingerprint); }
    MailSecurity security() const { return m_security; }
    // The server certificate the last session refused; null when the last Connect() did not end
    // on a certificate check.
    QSslCertificate rejectedCertificate() const { return m_rejectedCertificate; }

    QStringList &rcptName() { return m_recipients; }
    const QStringList &rcptName() const { return m_recipients; }

    QString host() const { return m_host; }
    QString port() const { return m_port; }
    QString subject() const { return m_hdrSubject; }

    bool isConnected() const; // the greeting arrived and the session is open
    bool isBusy() const { return m_phase != Phase::Ready && m_phase != Phase::Closed; }

    // Looks the host up, connects and waits for the greeting; sessionConnected() follows a
    // 220 greeting, sessionFailed() a failed connection or any other greeting.
    bool Connect();
    bool Helo();
    bool Ehlo();
    // STARTTLS (RFC 3207) after an EHLO, the TLS handshake and a new EHLO over TLS; the
    // request ends with that EHLO's reply. A server that did not offer STARTTLS in its EHLO
    // reply, or that refuses it, ends the session: nothing more goes out in the clear. When it
    // was not offered, StartTls() closes the session and returns false without requestDone().
    bool StartTls();
    // Authenticates with the configured type; with AuthType::None it does nothing.
    bool Auth();
    // MAIL FROM, RCPT TO for each recipient, DATA with the composed message. Refused without a
    // word to the server when an address or header value holds a line break.
    bool Mail();
    // QUIT when connected, nothing otherwise.
    bool Quit();
    // Drops the connection at once, whatever runs on it.
    void Abort();

    // The message's header lines, as Mail() sends them (exposed for composing and checking).
    QStringList HeaderLines() const;
    // One of those lines as it goes on the wire (display names and subject encoded as needed).
    static QByteArray HeaderOnWire(const QString &header);
    // RFC 5322 date with zone offset, e.g. "Tue, 04 Mar 2025 09:05:01 +0100".
    static QString Rfc5322Date(const QDateTime &time);

Q_SIGNALS:
    void sessionConnected();
    void sessionFailed(const QString &reason);
    void requestDone(SmtpClient::Request request, bool ok);
    void display(const QString &line);

private:
    enum class Phase {
        Closed, Connecting, Ready, Helo, Ehlo, StartTls, TlsHandshake,
        AuthPlain, AuthLoginStart, AuthLoginUser, AuthLoginPassword, AuthCramStart, AuthCramResponse,
        MailFrom, RcptTo, Data, DataEnd, Quit
    };

    bool refuse(const QString &why);
    bool startRequest(Request request);
    bool greet(Request request, Phase phase, const QString &verb);
    void finishRequest(bool ok);
    void sendCommand(const QByteArray &command, const QString &shown);
    void sendCommand(const QString &command);
    void onConnected();
    void onEncrypted();
    bool refuseUnencrypted();
    void endStartTls(const QString &why);
    void onSocketError();
    void onDisconnected();
    void onReplyTimeout();
    void handleReply(const ServerReply &reply);
    void handleGreeting(int code);
    void handleStartTlsReply(int code);
    void handleAuthReply(int code, const QString &text);
    void handleMailReply(int code);
    void sendNextRecipient();
    void sendMessage();
    QString lineBreakIn() const;
    void closeSession(const QString &reason);

    QSslSocket m_socket;
    ReplyReader m_reader;
    QTimer m_replyTimer;
    Phase m_phase = Phase::Closed;
    Request m_request = Request::Connect;
    int m_nextRecipient = 0;
    bool m_offersStartTls = false; // the last EHLO reply named STARTTLS
    MailSecurity m_security = MailSecurity::None;
    PeerTrust m_trust;
    QSslCertificate m_rejectedCertificate;

    QString m_host;
    QString m_port;
    QString m_signOn;
    QString m_username;
    QString m_password;
    AuthType m_authType = AuthType::None;
    QString m_mailFrom;
    QString m_hdrFrom;
    QString m_hdrTo;
    QString m_hdrSubject;
    QStringList m_recipients;
    QStringList m_body;
};
