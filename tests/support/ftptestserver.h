#pragma once

#include "tests/support/testcertificate.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real FTP server for tests: Debian's pyftpdlib run by /usr/bin/python3 on 127.0.0.1 with a
// free port, serving one user with write rights on a temporary root folder. It starts in the
// constructor and stops in the destructor (the script also exits when its input closes, so it
// never outlives the test). When it could not start, port() is 0 and errorText() says why.
class FtpTestServer {
public:
    explicit FtpTestServer(const QString &user = QStringLiteral("tester"),
                           const QString &password = QStringLiteral("s3cret-pw"),
                           const QStringList &extraArguments = {});
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString root() const; // the served folder, without a trailing separator
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString errorText() const { return m_error; }

    // The local path of a remote path ("/a/f.txt" -> root + "/a/f.txt").
    QString localPath(const QString &remotePath) const;

private:
    QTemporaryDir m_root;
    QProcess m_process;
    QString m_user;
    QString m_password;
    QString m_error;
    quint16 m_port = 0;
};

// The extra arguments that make the server speak FTP over TLS ("explicit" or "implicit") with
// the certificate, refusing plain data connections and, when asked, data connections that do
// not resume the control connection's TLS session.
QStringList FtpsServerArguments(const TestCertificate &certificate, const QString &mode,
                                bool requireSessionReuse = true);
