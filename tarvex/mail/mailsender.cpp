#include "mailsender.h"

#include "messageerror.h"

#include <QScopedValueRollback>

namespace {

// Removes leading and trailing blanks and control characters.
QString TrimBlanksAndControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

bool IsServerField(MailField field)
{
    switch (field) {
    case MailField::SMTPServer:
    case MailField::SMTPPort:
    case MailField::SMTPUser:
    case MailField::SMTPPassword:
    case MailField::SendTo:
        return true;
    case MailField::ReplyTo:
    case MailField::Subject:
        break;
    }
    return false;
}

SmtpClient::AuthType AuthTypeOfItem(int index)
{
    switch (index) {
    case 1:
        return SmtpClient::AuthType::Plain;
    case 2:
        return SmtpClient::AuthType::Login;
    case 3:
        return SmtpClient::AuthType::CramMD5;
    default:
        return SmtpClient::AuthType::None;
    }
}

void InitStepTimer(QTimer &timer, int interval)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(interval);
}

} // namespace

MailSender::MailSender(const SettingsFile &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_controls(this), m_smtpLog(SmtpLogCap, this), m_client(this),
      m_timer3(this), m_timer4(this), m_timer5(this), m_connectTimer(this)
{
    setTimings(MailTimings());
    connect(&m_timer3, &QTimer::timeout, this, &MailSender::Timer3Timer);
    connect(&m_timer4, &QTimer::timeout, this, &MailSender::Timer4Timer);
    connect(&m_timer5, &QTimer::timeout, this, &MailSender::Timer5Timer);
    connect(&m_connectTimer, &QTimer::timeout, this, &MailSender::ConnectTimeoutTimer);

    connect(&m_client, &SmtpClient::display, this, &MailSender::SmtpClientDisplay);
    connect(&m_client, &SmtpClient::sessionConnected, this, &MailSender::SmtpClientSessionConnected);
    connect(&m_client, &SmtpClient::sessionFailed, this, &MailSender::SmtpClientSessionFailed);
    connect(&m_client, &SmtpClient::requestDone, this, &MailSender::authenticateAfterGreeting);
    m_client.setGetData([this](int lineNumber, QString &line, int maxLength, bool &more) {
        SmtpClientGetData(lineNumber, line, maxLength, more);
    });

    connect(&m_controls, &MailControls::textChanged, this, [this](MailField field) {
        if (IsServerField(field))
            SMTPServerChange();
        else
            ReplyToChange();
    });
    connect(&m_controls, &MailControls::authComboBoxChanged, this, &MailSender::SMTPServerChange);
    connect(&m_controls, &MailControls::bodyChanged, this, &MailSender::ReplyToChange);
    connect(&m_controls, &MailControls::checkBox4Changed, this, &MailSender::controlCheckBox4Changed);
}

void MailSender::setTimings(const MailTimings &timings)
{
    InitStepTimer(m_timer3, timings.step2Delay);
    InitStepTimer(m_timer4, timings.step3Delay);
    InitStepTimer(m_timer5, timings.step4Delay);
    InitStepTimer(m_connectTimer, timings.connectTimeout);
}

void MailSender::setMailIdle(bool idle)
{
    if (m_mailIdle == idle)
        return;
    m_mailIdle = idle;
    Q_EMIT mailIdleChanged(idle);
}

void MailSender::LoadMailSetup()
{
    const QScopedValueRollback loading(m_settingsLoading, true);
    m_controls.fromMailSetup(m_settings.LoadMailSetup());
    SMTPServerChange();
}

// A request while a mail is under way is dropped by SendMail; it returns before MsgMemo is
// touched, so the running mail still sends the body it was started with.
void MailSender::ErrorMailCheck(const QStringList &jobLog)
{
    if (m_controls.CheckBox4() != Qt::Checked || !m_mailIdle)
        return;
    if (!LogReportsFailure(jobLog))
        return;
    m_controls.setBitBtn8Enabled(false);
    m_controls.setMsgMemo(m_controls.Body() + QStringList{QString()} + jobLog);
    SendMail(ErrorMailSubject);
}

void MailSender::BitBtn8Click()
{
    if (!m_mailIdle)
        return;
    m_controls.setMsgMemo(m_controls.Body() + QStringList{QString(), TestMailLine});
    SendMail(m_controls.text(MailField::Subject));
}

void MailSender::SendMail(const QString &subject)
{
    if (!m_mailIdle)
        return;
    setMailIdle(false);
    // A session an earlier mail left open (its end found the client busy) is dropped.
    m_client.Abort();
    m_client.setHost(m_controls.text(MailField::SMTPServer));
    m_client.setPort(m_controls.text(MailField::SMTPPort));
    m_client.setHdrSubject(subject);
    m_connectTimer.start();
    if (!m_client.Connect() && !m_mailIdle)
        EndMail();
}

void MailSender::SmtpClientSessionConnected()
{
    m_connectTimer.stop();
    m_timer3.start();
}

void MailSender::SmtpClientSessionFailed(const QString &)
{
    EndMail();
}

void MailSender::ConnectTimeoutTimer()
{
    m_client.Abort();
    SmtpClientDisplay(QStringLiteral("! No greeting from the server in time; mail not sent"));
    EndMail();
}

void MailSender::Timer3Timer()
{
    m_timer3.stop();
    m_client.setSignOn(SignOnName);
    const QString user = m_controls.text(MailField::SMTPUser);
    const QString password = m_controls.text(MailField::SMTPPassword);
    const SmtpClient::AuthType type = AuthTypeOfItem(m_controls.AuthComboBox());
    if (!user.isEmpty() && !password.isEmpty() && type != SmtpClient::AuthType::None) {
        m_client.setUsername(user);
        m_client.setPassword(password);
        m_client.setAuthType(type);
        m_authenticatePending = m_client.Ehlo();
    } else {
        m_client.Helo();
    }
    m_timer4.start();
}

// The authentication of step 2 follows the answer to its EHLO.
void MailSender::authenticateAfterGreeting(SmtpClient::Request request, bool ok)
{
    if (request != SmtpClient::Request::Ehlo || !m_authenticatePending)
        return;
    m_authenticatePending = false;
    if (ok)
        m_client.Auth();
}

void MailSender::Timer4Timer()
{
    m_timer4.stop();
    SplitRecipients();
    const QString replyTo = m_controls.text(MailField::ReplyTo);
    m_client.setHdrTo(m_controls.text(MailField::SendTo));
    m_client.setMailFrom(replyTo);
    m_client.setHdrFrom(replyTo);
    m_client.Mail();
    m_timer5.start();
}

void MailSender::Timer5Timer()
{
    m_timer5.stop();
    m_client.Quit();
    EndMail();
}

void MailSender::EndMail()
{
    m_connectTimer.stop();
    m_timer3.stop();
    m_timer4.stop();
    m_timer5.stop();
    m_authenticatePending = false;
    setMailIdle(true);
    m_controls.setBitBtn8Enabled(true);
}

void MailSender::SplitRecipients()
{
    QStringList &recipients = m_client.RcptName();
    recipients.clear();
    QString rest = m_controls.text(MailField::SendTo);
    qsizetype separator;
    while ((separator = rest.indexOf(u';')) >= 0) {
        recipients << TrimBlanksAndControls(rest.left(separator));
        rest.remove(0, separator + 1);
    }
    recipients << TrimBlanksAndControls(rest);
}

void MailSender::SmtpClientGetData(int lineNumber, QString &line, int maxLength, bool &more)
{
    const QStringList &memo = m_controls.MsgMemo();
    more = lineNumber >= 1 && lineNumber <= memo.size();
    if (!more)
        return;
    line = memo.at(lineNumber - 1);
    if (line.size() >= maxLength)
        line.truncate(maxLength - 1);
}

void MailSender::SmtpClientDisplay(const QString &line)
{
    m_smtpLog.appendCapped(line);
}

void MailSender::SMTPServerChange()
{
    if (m_applyingRules)
        return;
    applyEnablingRules();
    saveMailSetup();
}

void MailSender::ReplyToChange()
{
    saveMailSetup();
}

void MailSender::controlCheckBox4Changed()
{
    if (!m_applyingRules)
        ReplyToChange();
}

void MailSender::applyEnablingRules()
{
    const QScopedValueRollback applying(m_applyingRules, true);
    const bool serverSet = !m_controls.text(MailField::SMTPServer).isEmpty()
                           && !m_controls.text(MailField::SMTPPort).isEmpty();
    if (serverSet) {
        m_controls.setMailFieldColour(FieldColour::Window);
        m_controls.setCheckBox4(m_controls.CheckBox4() == Qt::Checked ? Qt::Checked : Qt::Unchecked);
        m_controls.setCheckBox4AllowGrayed(false);
        m_controls.setGroupBox7Enabled(true);
        m_controls.setBitBtn8Enabled(!m_controls.text(MailField::SendTo).isEmpty());
    } else {
        m_controls.setMailFieldColour(FieldColour::ButtonFace);
        m_controls.setGroupBox7Enabled(false);
        m_controls.setCheckBox4AllowGrayed(true);
        m_controls.setCheckBox4(Qt::PartiallyChecked);
        m_controls.setBitBtn8Enabled(false);
    }
}

void MailSender::saveMailSetup()
{
    if (m_settingsLoading)
        return;
    try {
        m_settings.SaveMailSetup(m_controls.toMailSetup());
    } catch (const MessageError &error) {
        Q_EMIT saveFailed(error.message());
    }
}
