#pragma once

#include "mailcontrols.h"
#include "settingsfile.h"
#include "smtpclient.h"
#include "textlog.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The delays of the mail sequence. They are settings so tests can shorten them.
struct MailTimings {
    int step2Delay = 2000;      // Timer3: greeting -> EHLO/HELO and authentication
    int step3Delay = 2000;      // Timer4: -> MAIL, RCPT, DATA
    int step4Delay = 5000;      // Timer5: -> QUIT and back to idle
    int connectTimeout = 30000; // no greeting within this time ends the mail
};

// The error mail: the Error-mail tab's logic and the timed sequence that sends one mail at a
// time in the background through the SMTP client. SendMail() returns at once; the steps follow
// the client's connected notification and the one-shot timers Timer3, Timer4 and Timer5, each
// taking the values of the controls at the moment it runs and ignoring the client's errors.
class MailSender : public QObject {
    Q_OBJECT
public:
    static constexpr int SmtpLogCap = 200;
    static inline const QString SignOnName = QStringLiteral("Tarvex");
    static inline const QString ErrorMailSubject = QStringLiteral("Tarvex Error-Mail");
    static inline const QString TestMailLine = QStringLiteral("Das ist ein Testmail!");

    explicit MailSender(const SettingsFile &settings, QObject *parent = nullptr);

    MailControls &controls() { return m_controls; }
    TextLog &DisplayMemo3() { return m_smtpLog; } // the SMTP log
    SmtpClient &smtpClient() { return m_client; }
    const QTimer &Timer3() const { return m_timer3; }
    const QTimer &Timer4() const { return m_timer4; }
    const QTimer &Timer5() const { return m_timer5; }

    bool MailIdle() const { return m_mailIdle; }
    void setTimings(const MailTimings &timings);

    // While settings are loading, the changes of the controls are not saved.
    bool SettingsLoading() const { return m_settingsLoading; }
    void setSettingsLoading(bool loading) { m_settingsLoading = loading; }
    // Puts the stored mail settings into the controls (nothing is saved meanwhile) and applies
    // the enabling rules to them.
    void LoadMailSetup();

    // Step 13 of a job run: mails the job log when error mail is on and the log holds "error"
    // or "failed" (any letter case).
    void ErrorMailCheck(const QStringList &jobLog);
    // Starts sending MsgMemo with the given subject; dropped while a mail is under way.
    void SendMail(const QString &subject);
    void BitBtn8Click(); // the test mail

    // Change handlers of the controls; the controls' signals call them, and so may the window.
    void SMTPServerChange(); // server, port, user, password, auth type, recipients
    void ReplyToChange();    // reply-to, subject, body, check box

    // The steps of the sequence.
    void SmtpClientSessionConnected();
    void SmtpClientSessionFailed(const QString &reason);
    void Timer3Timer();
    void Timer4Timer();
    void Timer5Timer();
    void ConnectTimeoutTimer();

    void SplitRecipients();
    void SmtpClientGetData(int lineNumber, QString &line, int maxLength, bool &more);
    void SmtpClientDisplay(const QString &line);

Q_SIGNALS:
    // Saving the mail settings failed; the window shows the message in an error box.
    void saveFailed(const QString &message);
    void mailIdleChanged(bool idle);

private:
    void setMailIdle(bool idle);
    void EndMail();
    void authenticateAfterGreeting(SmtpClient::Request request, bool ok);
    void applyEnablingRules();
    void saveMailSetup();
    void controlCheckBox4Changed();

    SettingsFile m_settings;
    MailControls m_controls;
    TextLog m_smtpLog;
    SmtpClient m_client;
    QTimer m_timer3;
    QTimer m_timer4;
    QTimer m_timer5;
    QTimer m_connectTimer;
    bool m_mailIdle = true;
    bool m_settingsLoading = false;
    bool m_applyingRules = false;
    bool m_authenticatePending = false;
};
