#include "smtptestserver.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr int StartTimeoutMs = 15000;
const QString Separator = QStringLiteral("\r\n");

QString ScriptPath()
{
    return QStringLiteral(TARVEX_TEST_SUPPORT_DIR "/smtpserver.py");
}

QStringList ToStringList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

QStringList ReceivedMail::headerLines() const
{
    const qsizetype end = data.indexOf(Separator + Separator);
    return data.left(end).split(Separator);
}

QString ReceivedMail::header(const QString &name) const
{
    const QString prefix = name + QStringLiteral(": ");
    for (const QString &line : headerLines()) {
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size());
    }
    return {};
}

QStringList ReceivedMail::bodyLines() const
{
    const qsizetype begin = data.indexOf(Separator + Separator) + 2 * Separator.size();
    QStringList lines = data.mid(begin).split(Separator);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line's CR LF
    return lines;
}

SmtpTestServer::SmtpTestServer(const QString &user, const QString &password)
    : m_user(user), m_password(password)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{ScriptPath(), QStringLiteral("--user"), user,
                                QStringLiteral("--password"), password});
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("cannot start /usr/bin/python3: ") + m_process.errorString();
        return;
    }
    const QDeadlineTimer deadline(StartTimeoutMs);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("the SMTP test server did not report its port "
                                     "(is python3-aiosmtpd installed?)");
            return;
        }
    }
    const QByteArray first = m_process.readLine();
    m_port = quint16(QJsonDocument::fromJson(first).object().value(QStringLiteral("port")).toInt());
    if (m_port == 0)
        m_error = QStringLiteral("unexpected first line of the SMTP test server: ")
                  + QString::fromUtf8(first);
}

SmtpTestServer::~SmtpTestServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void SmtpTestServer::readEvents()
{
    while (m_process.canReadLine())
        m_events << QJsonDocument::fromJson(m_process.readLine()).object();
}

QList<ReceivedMail> SmtpTestServer::mails()
{
    readEvents();
    QList<ReceivedMail> mails;
    for (const QJsonObject &event : std::as_const(m_events)) {
        if (event.value(QStringLiteral("event")).toString() != QStringLiteral("message"))
            continue;
        ReceivedMail mail;
        mail.mailFrom = event.value(QStringLiteral("mail_from")).toString();
        mail.recipients = ToStringList(event.value(QStringLiteral("rcpt_tos")));
        mail.data = event.value(QStringLiteral("data")).toString();
        mail.authenticated = event.value(QStringLiteral("authenticated")).toBool();
        mails << mail;
    }
    return mails;
}

QList<AuthAttempt> SmtpTestServer::auths()
{
    readEvents();
    QList<AuthAttempt> attempts;
    for (const QJsonObject &event : std::as_const(m_events)) {
        if (event.value(QStringLiteral("event")).toString() != QStringLiteral("auth"))
            continue;
        attempts << AuthAttempt{event.value(QStringLiteral("mechanism")).toString(),
                                event.value(QStringLiteral("user")).toString(),
                                event.value(QStringLiteral("success")).toBool()};
    }
    return attempts;
}

QList<QStringList> SmtpTestServer::sessions()
{
    readEvents();
    QList<QStringList> sessions;
    for (const QJsonObject &event : std::as_const(m_events)) {
        if (event.value(QStringLiteral("event")).toString() != QStringLiteral("session"))
            continue;
        QStringList commands;
        for (const QJsonValue &command : event.value(QStringLiteral("commands")).toArray()) {
            const QJsonArray pair = command.toArray();
            commands << (pair.at(0).toString() + u' ' + pair.at(1).toString()).trimmed();
        }
        sessions << commands;
    }
    return sessions;
}
