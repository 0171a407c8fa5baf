#pragma once

#include "settings/settingsfile.h"

class MailSender;

#include <QObject>
#include <QString>
#include <QStringList>

// The text fields of the Error-mail tab.
enum class MailField { SMTPServer, SMTPPort, SMTPUser, SMTPPassword, SendTo, ReplyTo, Subject };

// The colour of the fields SendTo, ReplyTo, Subject and Body: the normal window colour, or the
// colour of a button face when no SMTP server is set (the fields then look disabled).
enum class FieldColour { Window, ButtonFace };

// The state of the Error-mail tab's controls, without a window: the fields, the enabling rules
// that follow the server, and the saving of every change to the settings file. The window
// mirrors it through the change signals and reports the user's edits through the setters.
// Every setter emits its signal only when the value really changes. toMailSetup() is what the
// mail sender reads at each step while the window is open.
class MailControls : public QObject {
    Q_OBJECT
public:
    static constexpr int AuthItemCount = 4; // "smtpAuthNone", "smtpAuthPlain", "smtpAuthLogin", "smtpAuthCramMD5"

    explicit MailControls(const SettingsFile &settings, QObject *parent = nullptr);

    // The Testmail button follows the sender: off while an error mail is under way, on again
    // when the mail has ended.
    void follow(MailSender &sender);

    // While settings are loading, the changes of the controls are not saved.
    bool settingsLoading() const { return m_settingsLoading; }
    void setSettingsLoading(bool loading) { m_settingsLoading = loading; }
    // Puts the stored mail settings into the controls (nothing is saved meanwhile) and applies
    // the enabling rules to them.
    void LoadMailSetup();

    // Change handlers of the controls; the setters' signals call them.
    void SMTPServerChange(); // server, port, user, password, auth type, recipients: rules, then save
    void ReplyToChange();    // reply-to, subject, body, check box: save

    QString text(MailField field) const;
    void setText(MailField field, const QString &text);

    // The item of AuthComboBox, 0 to 3; -1 when no item is selected.
    int AuthComboBox() const { return m_authIndex; }
    void setAuthComboBox(int index);

    const QStringList &body() const { return m_body; }
    void setBody(const QStringList &lines);

    // The box "e-Mail Enabled": Qt::PartiallyChecked is the grayed state, which the box takes
    // only while grayed is allowed (a grayed state set otherwise becomes unchecked, and so does
    // a grayed box whose grayed state is no longer allowed).
    Qt::CheckState mailEnabled() const { return m_mailEnabled; }
    bool mailEnabledAllowGrayed() const { return m_allowGrayed; }
    void setMailEnabled(Qt::CheckState state);
    void setMailEnabledAllowGrayed(bool allowed);

    bool testMailEnabled() const { return m_testMailEnabled; } // the Testmail button
    void setTestMailEnabled(bool enabled);

    FieldColour mailFieldColour() const { return m_fieldColour; }
    void setMailFieldColour(FieldColour colour);

    // How the mail's connection is protected, and the pinned server certificate's fingerprint
    // (empty: the system's trust).
    MailSecurity security() const { return m_security; }
    void setSecurity(MailSecurity security);
    QString fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString &fingerprint);

    bool mailGroupEnabled() const { return m_mailGroupEnabled; } // the group "e-Mail"
    void setMailGroupEnabled(bool enabled);

    // The controls as the settings record, and the record put into the controls.
    MailSetup toMailSetup() const;
    void fromMailSetup(const MailSetup &setup);

Q_SIGNALS:
    // Saving the mail settings failed; the window shows the message in an error box.
    void saveFailed(const QString &message);
    void textChanged(MailField field, const QString &text);
    void authComboBoxChanged(int index);
    void bodyChanged(const QStringList &lines);
    void mailEnabledChanged(Qt::CheckState state, bool allowGrayed);
    void testMailEnabledChanged(bool enabled);
    void fieldColourChanged(FieldColour colour);
    void mailGroupEnabledChanged(bool enabled);
    void securityChanged(MailSecurity security);
    void fingerprintChanged(const QString &fingerprint);

private:
    QString &field(MailField field);
    void applyEnablingRules();
    void saveMailSetup();
    void onMailEnabledChanged();

    SettingsFile m_settings;
    bool m_settingsLoading = false;
    bool m_applyingRules = false;

    QString m_smtpServer;
    QString m_smtpPort;
    QString m_smtpUser;
    QString m_smtpPassword;
    QString m_sendTo;
    QString m_replyTo;
    QString m_subject;
    int m_authIndex = 2;
    QStringList m_body;
    Qt::CheckState m_mailEnabled = Qt::PartiallyChecked;
    bool m_allowGrayed = true;
    bool m_testMailEnabled = false;
    FieldColour m_fieldColour = FieldColour::ButtonFace;
    bool m_mailGroupEnabled = false;
    MailSecurity m_security = MailSecurity::None;
    QString m_fingerprint;
};
