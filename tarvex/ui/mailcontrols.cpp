/*
 * Keeps the error-mail settings in step with the enabling rules and the settings file. A setter
 * stores a changed value and emits its signal, which the constructor has wired back to a handler
 * here: changes on the server side recompute the rules and then save, while the remaining mail
 * fields just save. Two flags steer this loop: m_applyingRules keeps the rules' own changes from
 * starting it again, and m_settingsLoading holds back saving while stored values are put in.
 */
#include "ui/mailcontrols.h"

#include "common/messageerror.h"
#include "mail/mailsender.h"

#include <QScopedValueRollback>

namespace {

bool IsServerField(MailField field)
{
    switch (field) {
    case MailField::SMTPServer:
    case MailField::SMTPPort:
    case MailField::SMTPUser:
    case MailField::SMTPPassword:
    // SendTo counts as a server field because applyEnablingRules turns the Testmail button on only
    // when it is filled.
    case MailField::SendTo:
        return true;
    case MailField::ReplyTo:
    case MailField::Subject:
        break;
    }
    return false;
}

template <typename T, typename Signal>
void Assign(T &member, const T &value, Signal signal)
{
    if (member == value)
        return;
    // Stored before the signal so that handlers, which save the whole record, read the new value;
    // the equality check above ends any echo from a listener that sets the same value again.
    member = value;
    signal();
}

} // namespace

MailControls::MailControls(const SettingsFile &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    connect(this, &MailControls::textChanged, this, [this](MailField field) {
        if (IsServerField(field))
            SMTPServerChange();
        else
            ReplyToChange();
    });
    connect(this, &MailControls::authComboBoxChanged, this, &MailControls::SMTPServerChange);
    connect(this, &MailControls::bodyChanged, this, &MailControls::ReplyToChange);
    connect(this, &MailControls::mailEnabledChanged, this, &MailControls::onMailEnabledChanged);
    connect(this, &MailControls::securityChanged, this, &MailControls::SMTPServerChange);
    connect(this, &MailControls::fingerprintChanged, this, &MailControls::SMTPServerChange);
}

void MailControls::follow(MailSender &sender)
{
    connect(&sender, &MailSender::errorMailStarting, this, [this] { setTestMailEnabled(false); });
    connect(&sender, &MailSender::mailIdleChanged, this, [this](bool idle) {
        if (idle)
            setTestMailEnabled(true);
    });
}

void MailControls::LoadMailSetup()
{
    const QScopedValueRollback loading(m_settingsLoading, true);
    fromMailSetup(m_settings.LoadMailSetup());
    // Setters stay silent for values equal to those already held, so the rules are run once more
    // here; the loading flag is still set, so this does not save.
    SMTPServerChange();
}

void MailControls::SMTPServerChange()
{
    if (m_applyingRules)
        return;
    applyEnablingRules();
    saveMailSetup();
}

void MailControls::ReplyToChange()
{
    saveMailSetup();
}

void MailControls::onMailEnabledChanged()
{
    // applyEnablingRules changes the box itself; its caller saves once afterwards, with all the
    // rules applied.
    if (!m_applyingRules)
        ReplyToChange();
}

void MailControls::applyEnablingRules()
{
    const QScopedValueRollback applying(m_applyingRules, true);
    const bool serverSet = !m_smtpServer.isEmpty() && !m_smtpPort.isEmpty();
    if (serverSet) {
        setMailFieldColour(FieldColour::Window);
        // A grayed box becomes unchecked, so a tick lost by clearing the port does not return when
        // the port is filled in again.
        setMailEnabled(m_mailEnabled == Qt::Checked ? Qt::Checked : Qt::Unchecked);
        setMailEnabledAllowGrayed(false);
        setMailGroupEnabled(true);
        setTestMailEnabled(!m_sendTo.isEmpty());
    } else {
        setMailFieldColour(FieldColour::ButtonFace);
        setMailGroupEnabled(false);
        // Graying must be allowed first, or setMailEnabled would turn PartiallyChecked into
        // Unchecked.
        setMailEnabledAllowGrayed(true);
        setMailEnabled(Qt::PartiallyChecked);
        setTestMailEnabled(false);
    }
}

void MailControls::saveMailSetup()
{
    if (m_settingsLoading)
        return;
    try {
        m_settings.SaveMailSetup(toMailSetup());
    } catch (const MessageError &error) {
        // Handlers run inside signal emissions, so the error is reported by a signal instead of
        // being thrown through Qt.
        Q_EMIT saveFailed(error.message());
    }
}

QString &MailControls::field(MailField field)
{
    switch (field) {
    case MailField::SMTPServer:
        return m_smtpServer;
    case MailField::SMTPPort:
        return m_smtpPort;
    case MailField::SMTPUser:
        return m_smtpUser;
    case MailField::SMTPPassword:
        return m_smtpPassword;
    case MailField::SendTo:
        return m_sendTo;
    case MailField::ReplyTo:
        return m_replyTo;
    case MailField::Subject:
        break;
    }
    return m_subject;
}

QString MailControls::text(MailField field) const
{
    return const_cast<MailControls *>(this)->field(field);
}

void MailControls::setText(MailField which, const QString &text)
{
    Assign(field(which), text, [&] { Q_EMIT textChanged(which, text); });
}

void MailControls::setAuthComboBox(int index)
{
    // An index outside 0 to 3, such as 4, means no selection.
    if (index < 0 || index >= AuthItemCount)
        index = -1;
    Assign(m_authIndex, index, [&] { Q_EMIT authComboBoxChanged(index); });
}

void MailControls::setBody(const QStringList &lines)
{
    Assign(m_body, lines, [&] { Q_EMIT bodyChanged(lines); });
}

void MailControls::setMailEnabled(Qt::CheckState state)
{
    if (state == Qt::PartiallyChecked && !m_allowGrayed)
        state = Qt::Unchecked;
    Assign(m_mailEnabled, state, [&] { Q_EMIT mailEnabledChanged(m_mailEnabled, m_allowGrayed); });
}

void MailControls::setMailEnabledAllowGrayed(bool allowed)
{
    if (m_allowGrayed == allowed)
        return;
    m_allowGrayed = allowed;
    // Changed directly instead of through setMailEnabled so that one signal reports both values
    // together.
    if (!allowed && m_mailEnabled == Qt::PartiallyChecked)
        m_mailEnabled = Qt::Unchecked;
    Q_EMIT mailEnabledChanged(m_mailEnabled, m_allowGrayed);
}

void MailControls::setTestMailEnabled(bool enabled)
{
    Assign(m_testMailEnabled, enabled, [&] { Q_EMIT testMailEnabledChanged(enabled); });
}

void MailControls::setMailFieldColour(FieldColour colour)
{
    Assign(m_fieldColour, colour, [&] { Q_EMIT fieldColourChanged(colour); });
}

void MailControls::setMailGroupEnabled(bool enabled)
{
    Assign(m_mailGroupEnabled, enabled, [&] { Q_EMIT mailGroupEnabledChanged(enabled); });
}

void MailControls::setSecurity(MailSecurity security)
{
    Assign(m_security, security, [&] { Q_EMIT securityChanged(security); });
}

void MailControls::setFingerprint(const QString &fingerprint)
{
    Assign(m_fingerprint, fingerprint, [&] { Q_EMIT fingerprintChanged(fingerprint); });
}

MailSetup MailControls::toMailSetup() const
{
    MailSetup setup;
    setup.Host = m_smtpServer;
    setup.Port = m_smtpPort;
    setup.User = m_smtpUser;
    setup.PW = m_smtpPassword;
    setup.authtype = m_authIndex;
    setup.sendto = m_sendTo;
    setup.replyto = m_replyTo;
    setup.subject = m_subject;
    setup.Body = m_body;
    // The grayed state is stored as not enabled.
    setup.enabled = m_mailEnabled == Qt::Checked;
    setup.Security = m_security;
    setup.Fingerprint = m_fingerprint;
    return setup;
}

// Goes through the setters, so without m_settingsLoading each changed field would save a
// half-filled record.
void MailControls::fromMailSetup(const MailSetup &setup)
{
    setText(MailField::SMTPServer, setup.Host);
    setText(MailField::SMTPPort, setup.Port);
    setText(MailField::SMTPUser, setup.User);
    setText(MailField::SMTPPassword, setup.PW);
    setText(MailField::SendTo, setup.sendto);
    setText(MailField::ReplyTo, setup.replyto);
    setText(MailField::Subject, setup.subject);
    setAuthComboBox(setup.authtype);
    setBody(setup.Body);
    // Must follow server and port: with both fields empty before, a tick set first would be grayed
    // by the rules when the server arrives without a port, then unchecked when the port arrives.
    setMailEnabled(setup.enabled ? Qt::Checked : Qt::Unchecked);
    setSecurity(setup.Security);
    setFingerprint(setup.Fingerprint);
}
