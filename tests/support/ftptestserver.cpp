/*
 * Starts a Python FTP server as a child process and learns its port from the first line the script
 * prints. The constructor needs a usable temporary root before it can launch the script, and any
 * failure leaves a message in m_error with the port at 0. localPath() maps paths into the served
 * folder, and the destructor stops the child. FtpsServerArguments() builds the optional TLS
 * switches that a caller hands to the constructor.
 */
#include "tests/support/ftptestserver.h"

#include "tests/support/testscript.h"

namespace {

QString ScriptPath()
{
    return QStringLiteral(TARVEX_TEST_SUPPORT_DIR "/ftpserver.py");
}

} // namespace

FtpTestServer::FtpTestServer(const QString &user, const QString &password,
                             const QStringList &extraArguments)
    : m_user(user), m_password(password)
{
    if (!m_root.isValid()) {
        m_error = QStringLiteral("no temporary root folder: ") + m_root.errorString();
        return;
    }
    const QByteArray first = StartTestScript(
        m_process, ScriptPath(),
        QStringList{QStringLiteral("--root"), m_root.path(), QStringLiteral("--user"), user,
                    QStringLiteral("--password"), password}
            + extraArguments,
        m_error);
    if (first.isEmpty()) {
        // Appended rather than assigned, so text that StartTestScript() put into m_error is kept.
        m_error += QStringLiteral(" (is python3-pyftpdlib installed?)");
        return;
    }
    const QString line = QString::fromUtf8(first).trimmed();
    if (line.startsWith(QStringLiteral("PORT ")))
        m_port = quint16(line.mid(5).toUInt());
    // "PORT 2121" gives 2121; a missing prefix or an unparsable number leaves 0 and ends here.
    if (m_port == 0)
        m_error = QStringLiteral("unexpected first line of the FTP test server: ") + line;
}

FtpTestServer::~FtpTestServer()
{
    StopTestScript(m_process);
}

QString FtpTestServer::root() const
{
    return m_root.path();
}

QString FtpTestServer::localPath(const QString &remotePath) const
{
    return m_root.path() + (remotePath.startsWith(u'/') ? QString() : QStringLiteral("/"))
           + remotePath;
}

QStringList FtpsServerArguments(const TestCertificate &certificate, const QString &mode,
                                bool requireSessionReuse)
{
    QStringList arguments{QStringLiteral("--tls"), mode, QStringLiteral("--certfile"),
                          certificate.certificatePath, QStringLiteral("--keyfile"), certificate.keyPath};
    if (requireSessionReuse)
        arguments << QStringLiteral("--require-session-reuse");
    return arguments;
}
