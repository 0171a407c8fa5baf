#pragma once

#include "mail/mailsender.h"
#include "settings/settingsfile.h"
#include "tests/support/smtptestserver.h"
#include "ui/mailcontrols.h"

#include <QTemporaryDir>

// A mail sender with its own settings file, short step delays and the Error-mail controls
// filled in for a given SMTP server; the sender reads the controls at each step, as in the window.
struct MailBench {
    static constexpr int WaitMs = 15000;

    explicit MailBench(const QString &host = QString(), const QString &port = QString())
        : settings(dir.filePath(QStringLiteral("tarvex.ini"))), mailControls(settings)
    {
        sender.setSetupProvider([this] { return mailControls.toMailSetup(); });
        mailControls.follow(sender);
        sender.setTimings(MailTimings{100, 100, 400, 1500, 3000});
        MailControls &c = controls();
        c.setText(MailField::SMTPServer, host);
        c.setText(MailField::SMTPPort, port);
        c.setText(MailField::SendTo, QStringLiteral("ops@example.org; dev@example.org"));
        c.setText(MailField::ReplyTo, QStringLiteral("tarvex@example.org"));
        c.setText(MailField::Subject, QStringLiteral("Weekly test"));
        c.setAuthComboBox(0);
        c.setBody(QStringList{QStringLiteral("Upload report"), QStringLiteral(".dotted line")});
        c.setMailEnabled(Qt::Checked);
    }
    explicit MailBench(SmtpTestServer &server) : MailBench(server.host(), server.portText()) {}

    MailControls &controls() { return mailControls; }
    QStringList smtpLog() { return sender.smtpLog().lines(); }

    QTemporaryDir dir;
    SettingsFile settings;
    MailControls mailControls;
    MailSender sender;
};
