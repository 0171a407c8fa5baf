/*
 * Sends one mail at a time as a chain of steps: connect, hello, message, quit. startMail begins
 * the chain, and the client's finished signal and the gap timer drive it on, both leading to
 * continueWhenReady, which acts only when the gap is over and the client is free. m_step tells
 * what a finished exchange means, and m_mailIdle keeps a second mail from starting. endMail closes
 * the chain and makes the sender idle again.
 */
#include "mail/mailsender.h"

#include "mail/mailheaders.h"

namespace {

// Removes leading and trailing blanks and control characters.
QString TrimBlanksAndControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Everything up to the blank (code 32) goes, tabs and line breaks included; a text of nothing
    // else comes back empty.
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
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
    // Item 0 and -1, the index MailControls keeps for no valid choice, both end up here.
    default:
        return SmtpClient::AuthType::None;
    }
}

// Error mail is on only with the box checked and a server and port to send to.
bool ErrorMailOn(const MailSetup &setup)
{
    return setup.enabled && !setup.Host.isEmpty() && !setup.Port.isEmpty();
}

} // namespace

MailSender::MailSender(QObject *parent)
    : QObject(parent), m_setup([] { return MailSetup(); }), m_smtpLog(SmtpLogCap, this), m_client(this),
      m_stepGapTimer(this)
{
    m_stepGapTimer.setSingleShot(true);
    m_stepGapTimer.setTimerType(Qt::PreciseTimer);
    setTimings(MailTimings());
    connect(&m_stepGapTimer, &QTimer::timeout, this, &MailSender::continueWhenReady);

    connect(&m_client, &SmtpClient::protocolLine, this, &MailSender::SmtpClientDisplay);
    connect(&m_client, &SmtpClient::finished, this, &MailSender::clientFinished);
}

void MailSender::setTimings(const MailTimings &timings)
{
    // The gaps are read when a step begins, so a gap already running keeps its old length.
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

// A request while a mail is under way is dropped before anything is touched, so the running
// mail keeps the body it was started with and the Testmail button its state.
void MailSender::ErrorMailCheck(const QStringList &jobLog, bool runFailed)
{
    const MailSetup setup = m_setup();
    if (!ErrorMailOn(setup) || !m_mailIdle || !runFailed)
        return;
    Q_EMIT errorMailStarting();
    SendMail(ErrorMailSubject, setup.Body + QStringList{QString()} + jobLog);
}

void MailSender::sendTestMail()
{
    const MailSetup setup = m_setup();
    // The test flag lets endMail report a rejected certificate. A request while a mail is under
    // way is dropped in startMail.
    startMail(setup.subject, setup.Body + QStringList{QString(), TestMailLine}, true);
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
    // Must come before the client is used: endMail relies on the change back to idle to signal the
    // end, even when connecting fails at once.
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
    const MailSetup setup = m_setup();
    m_client.setHost(setup.Host);
    m_client.setPort(setup.Port);
    m_client.setSecurity(setup.Security);
    m_client.setPinnedFingerprint(setup.Fingerprint);
    // If the finished signal arrives during Connect itself, sessionFailed has already ended the
    // mail and m_mailIdle is true; the second check then avoids ending it twice.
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
    // Nothing is sent yet: the timer's end leads through continueWhenReady to sayHello.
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
    // In these steps no exchange of the current mail is under way, so the end of one from a
    // dropped session is ignored.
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
        // Cleared first, so that a later EHLO end is not taken as the cue for another STARTTLS.
        m_startTlsPending = false;
        if (!m_client.StartTls())
            endMail();
        return;
    }
    // With STARTTLS the hello phase closes with the StartTls request, otherwise with the plain
    // EHLO. The pending flag is cleared before Auth, so authentication is tried once per hello.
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
    // Whichever ends last, the gap or the exchange, makes the call that gets past this check; the
    // earlier one returns here without effect.
    if (m_stepGapTimer.isActive() || m_client.isBusy())
        return;
    if (!m_client.isConnected()) {
        // A connection lost during a gap ends the mail here. When idle there is nothing to end,
        // and while connecting the result comes through clientFinished.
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
    // The gap runs from before the hello, so it overlaps the exchange and is a minimum, not an
    // added wait.
    setStep(Step::Hello, m_timings.sendGap);
    m_client.setSignOn(SignOnName);
    const MailSetup setup = m_setup();
    const QString &user = setup.User;
    const QString &password = setup.PW;
    const SmtpClient::AuthType type = AuthTypeOfItem(setup.authtype);
    const bool authenticate = !user.isEmpty() && !password.isEmpty() && type != SmtpClient::AuthType::None;
    // Read from the client, not from the setup, so it is the mode this session was connected with
    // even if the setup has changed since.
    const bool startTls = m_client.security() == MailSecurity::StartTls;
    if (authenticate) {
        m_client.setUsername(user);
        m_client.setPassword(password);
        m_client.setAuthType(type);
    }
    // Authentication and STARTTLS are SMTP extensions and need EHLO; without either, the plain
    // HELO is enough.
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
    const MailSetup setup = m_setup();
    // Fills the client's envelope recipients one by one, while the To header below gets the list
    // as typed. The reply address serves both as envelope sender and as From.
    SplitRecipients(setup.sendto);
    const QString &replyTo = setup.replyto;
    m_client.setHdrTo(setup.sendto);
    m_client.setMailFrom(replyTo);
    m_client.setHdrFrom(replyTo);
    m_client.Mail();
}

void MailSender::quitSession()
{
    setStep(Step::Quitting);
    // If Quit cannot start, no finished signal is expected, so the mail is ended at once.
    if (!m_client.Quit())
        endMail();
}

void MailSender::endMail()
{
    // Idle is set before Abort, so a failure signalled by the abort finds no step to act on and
    // cannot end the mail again.
    setStep(Step::Idle);
    m_authenticatePending = false;
    m_startTlsPending = false;
    m_client.Abort();
    setMailIdle(true);
    // Reported after the sender is idle, so a listener may start another mail at once without
    // startMail dropping it.
    const QSslCertificate rejected = m_client.rejectedCertificate();
    if (m_testMail && !rejected.isNull())
        Q_EMIT testMailCertificateRejected(rejected);
}

void MailSender::SplitRecipients(const QString &sendTo)
{
    QStringList &recipients = m_client.rcptName();
    // The list belongs to the client and outlives a mail; without clearing it, earlier recipients
    // would get this mail too.
    recipients.clear();
    for (const QString &mailbox : SplitMailboxes(sendTo))
        recipients << TrimBlanksAndControls(mailbox);
}

void MailSender::SmtpClientDisplay(const QString &line)
{
    m_smtpLog.appendCapped(line);
}
