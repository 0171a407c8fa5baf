#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "tests/support/testcertificate.h"

// One message the SMTP test server accepted.
struct ReceivedMail {
    QString mailFrom;
    QStringList recipients;
    QString data; // as received after DATA, dot-stuffing undone, lines ending in CR LF
    bool authenticated = false;
    bool encrypted = false; // it came over TLS

    QStringList headerLines() const; // the lines before the first empty line
    QString header(const QString &name) const; // value of the first header of that name
    QStringList bodyLines() const;   // the lines after the first empty line
};

// One AUTH exchange the server completed.
struct AuthAttempt {
    QString mechanism;
    QString user;
    bool success = false;
};

// How the SMTP test server speaks TLS: not at all, STARTTLS offered and required before mail,
// or TLS from the first byte. With TLS it accepts AUTH only over TLS.
enum class SmtpTestTls { None, StartTls, Implicit };

// A real SMTP server for tests: Debian's aiosmtpd run by /usr/bin/python3 on 127.0.0.1 with a
// free port. It accepts AUTH PLAIN, LOGIN and CRAM-MD5 for one user (without TLS unless told
// otherwise) and reports every authentication, accepted message and finished session. It starts in the constructor and
// stops in the destructor (the script also exits when its input closes). When it could not
// start, port() is 0 and errorText() says why.
class SmtpTestServer {
public:
    explicit SmtpTestServer(const QString &user = QStringLiteral("tester"),
                            const QString &password = QStringLiteral("s3cret-pw"));
    // A server that speaks TLS as told with the certificate (made by MakeTestCertificate).
    SmtpTestServer(SmtpTestTls tls, const TestCertificate &certificate);
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer &) = delete;
    SmtpTestServer &operator=(const SmtpTestServer &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString errorText() const { return m_error; }

    // What the server reported so far (reads what it has written meanwhile).
    QList<ReceivedMail> mails();
    QList<AuthAttempt> auths();
    // Per finished session the commands received, each "VERB argument" ("RCPT TO:<a@b>").
    QList<QStringList> sessions();

private:
    void start(const QStringList &arguments);
    QList<QJsonObject> events(const QString &kind); // reads what the server wrote meanwhile

    QProcess m_process;
    QString m_user;
    QString m_password;
    QString m_error;
    quint16 m_port = 0;
    QList<QJsonObject> m_events;
};
