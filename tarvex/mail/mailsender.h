#pragma once

#include "common/textlog.h"
#include "mail/smtpclient.h"
#include "settings/settingsfile.h"

#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// The minimum gaps between the steps of the mail sequence and the longest waits for the
// server. They are settings so tests can shorten them.
struct MailTimings {
    int helloGap = 2000;        // greeting -> EHLO/HELO (and authentication after the EHLO reply)
    int sendGap = 2000;         // EHLO/HELO -> MAIL, RCPT, DATA
    int quitGap = 5000;         // MAIL -> QUIT
    int connectTimeout = 30000; // no greeting within this time ends the mail
    int replyTimeout = SmtpClient::DefaultReplyTimeout; // the longest wait for each later reply
};

// The error mail: the sequence that sends one mail at a time in the background through the SMTP
// client. SendMail() returns at once; the steps then follow the
// server's replies: greeting -> EHLO/HELO (+ STARTTLS, EHLO) (+ AUTH) -> MAIL/RCPT/DATA -> QUIT ->
// idle. STARTTLS and AUTH follow their EHLO at once, within the same step. A step
// starts once the previous exchange has ended and its minimum gap has passed; each takes the
// values of the mail setup at the moment it starts (the setup provider is read at every step). A refused command does not stop the sequence;
// a broken or timed-out session ends the mail at once.
class MailSender : public QObject {
    Q_OBJECT
public:
    static constexpr int SmtpLogCap = 200;
    static inline const QString SignOnName = QStringLiteral("Tarvex");
    static inline const QString ErrorMailSubject = QStringLiteral("Tarvex Error-Mail");
    static inline const QString TestMailLine = QStringLiteral("Das ist ein Testmail!");

    // The mail setup of this moment: the Error-mail tab's while the window is open, the stored
    // one otherwise.
    using SetupProvider = std::function<MailSetup()>;

    explicit MailSender(QObject *parent = nullptr);

    void setSetupProvider(SetupProvider provider) { m_setup = std::move(provider); }
    TextLog &smtpLog() { return m_smtpLog; }
    SmtpClient &smtpClient() { return m_client; }
    // Runs while the next step waits for its minimum gap.
    const QTimer &stepGapTimer() const { return m_stepGapTimer; }

    bool MailIdle() const { return m_mailIdle; }
    void setTimings(const MailTimings &timings);

    // The end of a job run: mails the job log when error mail is on (and a server and port are
    // set) and the run failed (the run's own verdict, which also counts failures that scrolled
    // out of the capped log).
    void ErrorMailCheck(const QStringList &jobLog, bool runFailed);
    // Starts sending a mail with this subject and body; dropped while a mail is under way.
    void SendMail(const QString &subject, const QStringList &body);
    void sendTestMail();

    void SplitRecipients(const QString &sendTo);
    void SmtpClientDisplay(const QString &line);

Q_SIGNALS:
    void mailIdleChanged(bool idle);
    // An error mail is about to be sent (the Testmail button stays off until the mail ends).
    void errorMailStarting();
    // A Testmail ended because the server's certificate was refused; the window offers to
    // trust it (an error mail never asks).
    void testMailCertificateRejected(const QSslCertificate &certificate);

private:
    // Where the sequence stands: the step under way (its exchange may have ended while the
    // next step waits for its gap).
    enum class Step { Idle, ClosingOldSession, Connecting, Greeted, Hello, Sending, Quitting };

    void startMail(const QString &subject, const QStringList &body, bool testMail);
    void setStep(Step step, int gapToNextStep = 0);
    void connectToServer();
    void clientFinished(bool ok);
    void sessionConnected();
    void sessionFailed();
    void requestDone(SmtpClient::Request request, bool ok);
    void continueWhenReady();
    void sayHello();
    void sendMessage();
    void quitSession();
    void endMail();
    void setMailIdle(bool idle);

    SetupProvider m_setup;
    TextLog m_smtpLog;
    SmtpClient m_client;
    MailTimings m_timings;
    QTimer m_stepGapTimer;
    Step m_step = Step::Idle;
    bool m_mailIdle = true;
    bool m_authenticatePending = false;
    bool m_startTlsPending = false;
    bool m_testMail = false;
};
