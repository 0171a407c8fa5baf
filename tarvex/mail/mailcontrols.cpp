/*
 * Holds the values of the mail controls and announces their changes by signals. The setters store
 * a value and signal only when it differs from the one held, so a listener that writes the same
 * value back sets off no further signal. toMailSetup and fromMailSetup carry the values to and
 * from a MailSetup, the latter through the setters, so loading obeys the same limits.
 */
#include "mailcontrols.h"

namespace {

template <typename T, typename Signal>
void Assign(T &member, const T &value, Signal signal)
{
    if (member == value)
        return;
    // Stored before the signal goes out, so a listener that reads the control back already sees
    // the new value.
    member = value;
    signal();
}

} // namespace

MailControls::MailControls(QObject *parent) : QObject(parent)
{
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
        // Subject leaves the switch for the return below it, which also gives the function a
        // result on every path.
        break;
    }
    return m_subject;
}

QString MailControls::text(MailField field) const
{
    // The cast lets reading share the one switch with setText; the text is only copied here, not
    // changed.
    return const_cast<MailControls *>(this)->field(field);
}

void MailControls::setText(MailField which, const QString &text)
{
    Assign(field(which), text, [&] { Q_EMIT textChanged(which, text); });
}

void MailControls::setAuthComboBox(int index)
{
    // An index outside the list becomes -1 before the comparison, so a second invalid index raises
    // no signal. AuthTypeOfItem in the mail sender treats -1 as no authentication.
    if (index < 0 || index >= AuthItemCount)
        index = -1;
    Assign(m_authIndex, index, [&] { Q_EMIT authComboBoxChanged(index); });
}

void MailControls::setBody(const QStringList &lines)
{
    Assign(m_body, lines, [&] { Q_EMIT bodyChanged(lines); });
}

void MailControls::setCheckBox4(Qt::CheckState state)
{
    if (state == Qt::PartiallyChecked && !m_allowGrayed)
        state = Qt::Unchecked;
    Assign(m_checkBox4, state, [&] { Q_EMIT checkBox4Changed(m_checkBox4, m_allowGrayed); });
}

void MailControls::setCheckBox4AllowGrayed(bool allowed)
{
    if (m_allowGrayed == allowed)
        return;
    m_allowGrayed = allowed;
    // A grayed box cannot stay grayed once that is disallowed. Both members are settled before the
    // single signal, so listeners never receive a grayed state together with a false permission.
    if (!allowed && m_checkBox4 == Qt::PartiallyChecked)
        m_checkBox4 = Qt::Unchecked;
    Q_EMIT checkBox4Changed(m_checkBox4, m_allowGrayed);
}

void MailControls::setBitBtn8Enabled(bool enabled)
{
    Assign(m_bitBtn8Enabled, enabled, [&] { Q_EMIT bitBtn8EnabledChanged(enabled); });
}

void MailControls::setMailFieldColour(FieldColour colour)
{
    Assign(m_fieldColour, colour, [&] { Q_EMIT fieldColourChanged(colour); });
}

void MailControls::setGroupBox7Enabled(bool enabled)
{
    Assign(m_groupBox7Enabled, enabled, [&] { Q_EMIT groupBox7EnabledChanged(enabled); });
}

void MailControls::setMsgMemo(const QStringList &lines)
{
    Assign(m_msgMemo, lines, [&] { Q_EMIT msgMemoChanged(lines); });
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
    // A grayed box counts as not enabled, and fromMailSetup therefore brings it back as unchecked.
    setup.enabled = m_checkBox4 == Qt::Checked;
    return setup;
}

void MailControls::fromMailSetup(const MailSetup &setup)
{
    // Each value that differs sends its own signal at once, so a listener that reads the whole
    // setup during loading can meet new values beside old ones.
    setText(MailField::SMTPServer, setup.Host);
    setText(MailField::SMTPPort, setup.Port);
    setText(MailField::SMTPUser, setup.User);
    setText(MailField::SMTPPassword, setup.PW);
    setText(MailField::SendTo, setup.sendto);
    setText(MailField::ReplyTo, setup.replyto);
    setText(MailField::Subject, setup.subject);
    setAuthComboBox(setup.authtype);
    setBody(setup.Body);
    setCheckBox4(setup.enabled ? Qt::Checked : Qt::Unchecked);
}
