#include "mail/mailsender.h"

#include "common/messageerror.h"
#include "mail/mailheaders.h"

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

} // namespace

MailSender::MailSender(const SettingsFile &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_controls(this), m_smtpLog(SmtpLogCap, this), m_client(this),
      m_stepGapTimer(this)
{
    m_stepGapTimer.setSingleShot(true);
    m_stepGapTimer.setTimerType(Qt::PreciseTimer);
    setTimings(MailTimings());
    connect(&m_stepGapTimer, &QTimer::timeout, this, &MailSender::continueWhenReady);

    connect(&m_client, &SmtpClient::protocolLine, this, &MailSender::SmtpClientDisplay);
    connect(&m_client, &SmtpClient::finished, this, &MailSender::clientFinished);

    connect(&m_controls, &MailControls::textChanged, this, [this](MailField field) {
        if (IsServerField(field))
            SMTPServerChange();
        else
            ReplyToChange();
    });
    connect(&m_controls, &MailControls::authComboBoxChanged, this, &MailSender::SMTPServerChange);
    connect(&m_controls, &MailControls::bodyChanged, this, &MailSender::ReplyToChange);
    connect(&m_controls, &MailControls::mailEnabledChanged, this, &MailSender::onMailEnabledChanged);
    connect(&m_controls, &MailControls::securityChanged, this, &MailSender::SMTPServerChange);
    connect(&m_controls, &MailControls::fingerprintChanged, this, &MailSender::SMTPServerChange);
}

void MailSender::setTimings(const MailTimings &timings)
{
    m_timings = timings;
    m_client.setReplyTimeout(timings.replyTimeout);
    m_client.setGreetingTimeout(timings.connectTimeout);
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

// A request while a mail is under way is dropped before anything is touched, so the running
// mail keeps the body it was started with and the Testmail button its state.
void MailSender::ErrorMailCheck(const QStringList &jobLog, bool runFailed)
{
    if (m_controls.MailEnabled() != Qt::Checked || !m_mailIdle || !runFailed)
        return;
    m_controls.setTestMailEnabled(false);
    SendMail(ErrorMailSubject, m_controls.Body() + QStringList{QString()} + jobLog);
}

void MailSender::SendTestMail()
{
    startMail(m_controls.text(MailField::Subject), m_controls.Body() + QStringList{QString(), TestMailLine}, true);
}

void MailSender::SendMail(const QString &subject, const QStringList &body)
{
    startMail(subject, body, false);
}

void MailSender::startMail(const QString &subject, const QStringList &body, bool testMail)
{
    if (!m_mailIdle)
        return;
    m_testMail = testMail;
    setMailIdle(false);
    m_client.setHdrSubject(subject);
    m_client.setBody(body);
    if (m_client.isConnected() && !m_client.isBusy()) {
        // A session left open is closed politely first; its end (or time-out) connects anew.
        setStep(Step::ClosingOldSession);
        if (m_client.Quit())
            return;
    }
    connectToServer();
}

// Every change of step goes through here; a gap makes the next step wait at least that long.
void MailSender::setStep(Step step, int gapToNextStep)
{
    m_step = step;
    if (gapToNextStep > 0)
        m_stepGapTimer.start(gapToNextStep);
    else
        m_stepGapTimer.stop();
}

void MailSender::connectToServer()
{
    m_client.Abort();
    setStep(Step::Connecting);
    m_client.setHost(m_controls.text(MailField::SMTPServer));
    m_client.setPort(m_controls.text(MailField::SMTPPort));
    m_client.setSecurity(m_controls.security());
    m_client.setPinnedFingerprint(m_controls.fingerprint());
    if (!m_client.Connect() && !m_mailIdle)
        endMail();
}

void MailSender::clientFinished(bool ok)
{
    const SmtpClient::Request request = m_client.request();
    if (request != SmtpClient::Request::Connect)
        requestDone(request, ok);
    else if (ok)
        sessionConnected();
    else
        sessionFailed();
}

void MailSender::sessionConnected()
{
    setStep(Step::Greeted, m_timings.helloGap);
}

void MailSender::sessionFailed()
{
    if (m_step == Step::Connecting)
        endMail();
}

// The end of an exchange: STARTTLS and the authentication follow their EHLO at once (the
// authentication after the EHLO over TLS); everything else waits
// for its step's gap. A session that has gone ends the mail (or, when the old session was being
// closed, lets the new one connect).
void MailSender::requestDone(SmtpClient::Request request, bool ok)
{
    if (m_step == Step::Idle || m_step == Step::Connecting)
        return;
    if (!m_client.isConnected()) {
        if (m_step == Step::ClosingOldSession)
            connectToServer();
        else
            endMail();
        return;
    }
    if (request == SmtpClient::Request::Ehlo && m_startTlsPending) {
        m_startTlsPending = false;
        if (!m_client.StartTls())
            endMail();
        return;
    }
    const bool helloDone = request == SmtpClient::Request::Ehlo || request == SmtpClient::Request::StartTls;
    if (helloDone && m_authenticatePending) {
        m_authenticatePending = false;
        if (ok && m_client.Auth())
            return;
    }
    continueWhenReady();
}

void MailSender::continueWhenReady()
{
    if (m_stepGapTimer.isActive() || m_client.isBusy())
        return;
    if (!m_client.isConnected()) {
        if (m_step != Step::Idle && m_step != Step::Connecting)
            endMail();
        return;
    }
    switch (m_step) {
    case Step::Greeted:
        sayHello();
        break;
    case Step::Hello:
        sendMessage();
        break;
    case Step::Sending:
        quitSession();
        break;
    case Step::Idle:
    case Step::ClosingOldSession:
    case Step::Connecting:
    case Step::Quitting:
        break;
    }
}

void MailSender::sayHello()
{
    setStep(Step::Hello, m_timings.sendGap);
    m_client.setSignOn(SignOnName);
    const QString user = m_controls.text(MailField::SMTPUser);
    const QString password = m_controls.text(MailField::SMTPPassword);
    const SmtpClient::AuthType type = AuthTypeOfItem(m_controls.AuthComboBox());
    const bool authenticate = !user.isEmpty() && !password.isEmpty() && type != SmtpClient::AuthType::None;
    const bool startTls = m_client.security() == MailSecurity::StartTls;
    if (authenticate) {
        m_client.setUsername(user);
        m_client.setPassword(password);
        m_client.setAuthType(type);
    }
    if (authenticate || startTls) {
        const bool started = m_client.Ehlo();
        m_authenticatePending = started && authenticate;
        m_startTlsPending = started && startTls;
    } else {
        m_client.Helo();
    }
}

void MailSender::sendMessage()
{
    setStep(Step::Sending, m_timings.quitGap);
    SplitRecipients();
    const QString replyTo = m_controls.text(MailField::ReplyTo);
    m_client.setHdrTo(m_controls.text(MailField::SendTo));
    m_client.setMailFrom(replyTo);
    m_client.setHdrFrom(replyTo);
    m_client.Mail();
}

void MailSender::quitSession()
{
    setStep(Step::Quitting);
    if (!m_client.Quit())
        endMail();
}

void MailSender::endMail()
{
    setStep(Step::Idle);
    m_authenticatePending = false;
    m_startTlsPending = false;
    m_client.Abort();
    setMailIdle(true);
    m_controls.setTestMailEnabled(true);
    const QSslCertificate rejected = m_client.rejectedCertificate();
    if (m_testMail && !rejected.isNull())
        Q_EMIT testMailCertificateRejected(rejected);
}

void MailSender::SplitRecipients()
{
    QStringList &recipients = m_client.RcptName();
    recipients.clear();
    for (const QString &mailbox : SplitMailboxes(m_controls.text(MailField::SendTo)))
        recipients << TrimBlanksAndControls(mailbox);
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

void MailSender::onMailEnabledChanged()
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
        m_controls.setMailEnabled(m_controls.MailEnabled() == Qt::Checked ? Qt::Checked : Qt::Unchecked);
        m_controls.setMailEnabledAllowGrayed(false);
        m_controls.setMailGroupEnabled(true);
        m_controls.setTestMailEnabled(!m_controls.text(MailField::SendTo).isEmpty());
    } else {
        m_controls.setMailFieldColour(FieldColour::ButtonFace);
        m_controls.setMailGroupEnabled(false);
        m_controls.setMailEnabledAllowGrayed(true);
        m_controls.setMailEnabled(Qt::PartiallyChecked);
        m_controls.setTestMailEnabled(false);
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
