#pragma once

#include "common/net/commandchannel.h"
#include "common/net/failure.h"
#include "common/net/peertrust.h"
#include "common/net/security.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSslCertificate>

#include <optional>

// A small SMTP client (RFC 5321) with authentication (RFC 4954: PLAIN, LOGIN, CRAM-MD5) that
// composes a plain-text message in ISO-8859-1 itself. Every operation starts one exchange with
// the server and returns at once: true when the exchange was started, false when it was refused
// (the client is still busy with the previous exchange, or the operation makes no sense in the
// present state). The end of each exchange is reported once by finished(); request() names the
// exchange that ended, and a failure says in what context and why (as its "! " line shows it
// when there is one; a command the server refused has none). Every command sent is shown as
// "> " + line and every reply line as "< " + line through protocolLine(); the lines of the
// authentication exchange that carry the user name or the password are shown masked. Local
// failures are shown as "! " + text. Replies are bounded in line length, size and time (one wait
// per command, the reply time-out; the greeting's is its own); a reply beyond a bound ends the
// session with a "! " line that says it failed.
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
    // Where the session stands; changes are traced under the logging category "tarvex.smtp.phase".
    enum class Phase {
        Closed, Connecting, Ready, Helo, Ehlo, StartTls, TlsHandshake,
        AuthPlain, AuthLoginStart, AuthLoginUser, AuthLoginPassword, AuthCramStart, AuthCramResponse,
        MailFrom, RcptTo, Data, DataEnd, Quit
    };
    Q_ENUM(AuthType)
    Q_ENUM(Request)
    Q_ENUM(Phase)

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
    // Time allowed for each reply of the server, from the command to the reply's end (for the
    // greeting from Connect()); the session is closed with a "! Reply failed: ..." line when it
    // passes.
    void setReplyTimeout(int milliseconds);
    // Time allowed from Connect() to the greeting's end instead, for an owner that bounds the
    // connect on its own: a greeting not in by then ends the Connect with "! No greeting from the
    // server in time; mail not sent".
    void setGreetingTimeout(int milliseconds) { m_greetingTimeout = milliseconds; }
    // How the next Connect() protects the session, and the server certificate it accepts
    // (empty: the system's trusted certificates and the host name decide).
    void setSecurity(MailSecurity security) { m_security = security; }
    void setPinnedFingerprint(const QString &fingerprint) { m_channel.setPeerTrust(PeerTrust(fingerprint)); }
    MailSecurity security() const { return m_security; }
    // The server certificate the last session refused; null when the last Connect() did not end
    // on a certificate check.
    QSslCertificate rejectedCertificate() const { return m_channel.rejectedCertificate(); }

    QStringList &rcptName() { return m_recipients; }
    const QStringList &rcptName() const { return m_recipients; }

    QString host() const { return m_host; }
    QString port() const { return m_port; }
    QString subject() const { return m_hdrSubject; }

    bool isConnected() const; // the greeting arrived and the session is open
    bool isBusy() const { return m_phase != Phase::Ready && m_phase != Phase::Closed; }
    // The exchange started last; after finished(), the one that ended.
    Request request() const { return m_request; }

    // Looks the host up, connects and waits for the greeting: a 220 greeting ends it well, a
    // failed connection or any other greeting ends it failed. A port that is not a number 1..65535
    // ends it at once, failed, and it returns false.
    bool Connect();
    bool Helo();
    bool Ehlo();
    // STARTTLS (RFC 3207) after an EHLO, the TLS handshake and a new EHLO over TLS; the
    // request ends with that EHLO's reply. A server that did not offer STARTTLS in its EHLO
    // reply, or that refuses it, ends the session: nothing more goes out in the clear. When it
    // was not offered, StartTls() closes the session and returns false without finished().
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
    void finished(bool ok, const Failure &failure);
    void protocolLine(const QString &line);

private:

    void setPhase(Phase phase);
    bool refuse(const QString &why);
    bool startRequest(Request request);
    bool greet(Request request, Phase phase, const QString &verb);
    void finishRequest(bool ok, const ServerReply &reply);
    QString contextOf(Request request) const;
    void onEncrypted();
    bool refuseUnencrypted();
    void endStartTls(const QString &why);
    void onLost(const QString &reason);
    void onReplyTimeout();
    void handleReply(const ServerReply &reply);
    void handleGreeting(const ServerReply &reply);
    void handleStartTlsReply(int code);
    void handleAuthReply(const ServerReply &reply);
    void handleMailReply(const ServerReply &reply);
    void sendNextRecipient();
    void sendMessage();
    QString lineBreakIn() const;
    void closeSession(const Failure &failure);

    CommandChannel m_channel;
    std::optional<int> m_greetingTimeout;
    Phase m_phase = Phase::Closed;
    Request m_request = Request::Connect;
    int m_nextRecipient = 0;
    bool m_offersStartTls = false; // the last EHLO reply named STARTTLS
    MailSecurity m_security = MailSecurity::None;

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
