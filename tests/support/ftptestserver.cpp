#include "ftptestserver.h"

#include <QDeadlineTimer>

namespace {

constexpr int StartTimeoutMs = 15000;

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
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{ScriptPath(), QStringLiteral("--root"), m_root.path(),
                                QStringLiteral("--user"), user, QStringLiteral("--password"),
                                password}
                        + extraArguments);
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("cannot start /usr/bin/python3: ") + m_process.errorString();
        return;
    }
    const QDeadlineTimer deadline(StartTimeoutMs);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("the FTP test server did not report its port "
                                     "(is python3-pyftpdlib installed?)");
            return;
        }
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (line.startsWith(QStringLiteral("PORT ")))
        m_port = quint16(line.mid(5).toUInt());
    if (m_port == 0)
        m_error = QStringLiteral("unexpected first line of the FTP test server: ") + line;
}

FtpTestServer::~FtpTestServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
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
