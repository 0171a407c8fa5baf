/*
 * Runs an SMTP server script as a child process and turns the JSON lines it prints into mails,
 * logins and sessions that a test can check. The first line carries the port; later lines are
 * reports, each an object whose "event" names its kind. mails(), auths() and sessions() share
 * events(), which gathers new lines in m_events and picks one kind from them. That list only
 * grows, so a later call returns the earlier reports again, followed by the new ones.
 */
#include "tests/support/smtptestserver.h"

#include "tests/support/testscript.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString Separator = QStringLiteral("\r\n");

QString ScriptPath()
{
    // The macro must be a string literal, as it is joined to the file name at compile time.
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
    // Without an empty line indexOf() gives -1, and left(-1) returns the whole text, so all lines
    // count as headers.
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
    // Skips both CR LF pairs: in "A: 1\r\n\r\nHi\r\n" the empty line is found at 4, so the body
    // begins at 8 and splits into "Hi" and an empty last entry, which is dropped below.
    const qsizetype begin = data.indexOf(Separator + Separator) + 2 * Separator.size();
    QStringList lines = data.mid(begin).split(Separator);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line's CR LF
    return lines;
}

SmtpTestServer::SmtpTestServer(const QString &user, const QString &password)
    : m_user(user), m_password(password)
{
    start(QStringList{QStringLiteral("--user"), user, QStringLiteral("--password"), password});
}

SmtpTestServer::SmtpTestServer(SmtpTestTls tls, const TestCertificate &certificate)
    : m_user(QStringLiteral("tester")), m_password(QStringLiteral("s3cret-pw"))
{
    const QString mode = tls == SmtpTestTls::StartTls ? QStringLiteral("starttls")
                         : tls == SmtpTestTls::Implicit ? QStringLiteral("implicit")
                                                        : QStringLiteral("none");
    start(QStringList{QStringLiteral("--user"), m_user, QStringLiteral("--password"), m_password,
                      QStringLiteral("--tls"), mode, QStringLiteral("--certificate"), certificate.certificatePath,
                      QStringLiteral("--key"), certificate.keyPath});
}

void SmtpTestServer::start(const QStringList &arguments)
{
    const QByteArray first = StartTestScript(m_process, ScriptPath(), arguments, m_error);
    if (first.isEmpty()) {
        m_error += QStringLiteral(" (is python3-aiosmtpd installed?)");
        return;
    }
    // A line that is not JSON or has no numeric "port" ends up as 0 here, which is also the sign
    // of a failed start.
    m_port = quint16(QJsonDocument::fromJson(first).object().value(QStringLiteral("port")).toInt());
    if (m_port == 0)
        m_error = QStringLiteral("unexpected first line of the SMTP test server: ")
                  + QString::fromUtf8(first);
}

SmtpTestServer::~SmtpTestServer()
{
    StopTestScript(m_process);
}

QList<QJsonObject> SmtpTestServer::events(const QString &kind)
{
    // Takes only complete lines that have already arrived and does not wait, so a test has to let
    // the process deliver its output before it expects a report. Lines of other kinds are kept in
    // m_events, otherwise auths() would lose what mails() had read.
    while (m_process.canReadLine())
        m_events << QJsonDocument::fromJson(m_process.readLine()).object();
    QList<QJsonObject> matching;
    for (const QJsonObject &event : std::as_const(m_events)) {
        if (event.value(QStringLiteral("event")).toString() == kind)
            matching << event;
    }
    return matching;
}

QList<ReceivedMail> SmtpTestServer::mails()
{
    QList<ReceivedMail> mails;
    for (const QJsonObject &event : events(QStringLiteral("message"))) {
        ReceivedMail mail;
        mail.mailFrom = event.value(QStringLiteral("mail_from")).toString();
        mail.recipients = ToStringList(event.value(QStringLiteral("rcpt_tos")));
        mail.data = event.value(QStringLiteral("data")).toString();
        mail.authenticated = event.value(QStringLiteral("authenticated")).toBool();
        mail.encrypted = event.value(QStringLiteral("tls")).toBool();
        mails << mail;
    }
    return mails;
}

QList<AuthAttempt> SmtpTestServer::auths()
{
    QList<AuthAttempt> attempts;
    for (const QJsonObject &event : events(QStringLiteral("auth"))) {
        attempts << AuthAttempt{event.value(QStringLiteral("mechanism")).toString(),
                                event.value(QStringLiteral("user")).toString(),
                                event.value(QStringLiteral("success")).toBool()};
    }
    return attempts;
}

QList<QStringList> SmtpTestServer::sessions()
{
    QList<QStringList> sessions;
    for (const QJsonObject &event : events(QStringLiteral("session"))) {
        QStringList commands;
        for (const QJsonValue &command : event.value(QStringLiteral("commands")).toArray()) {
            const QJsonArray pair = command.toArray();
            // A command without an argument would end in a space: "QUIT" and "" become "QUIT".
            commands << (pair.at(0).toString() + u' ' + pair.at(1).toString()).trimmed();
        }
        sessions << commands;
    }
    return sessions;
}
