/*
 * Builds the mail settings tab and ties its widgets to MailControls in both directions. The
 * constructor creates the three group boxes, lays them out, sets the captions and only then fills
 * the widgets and connects the signals. setTexts() and followControls() use the widget pointers
 * unchecked, so the three create functions must have run before them. An edit goes from the
 * widget's signal to a setter of the controls. A change signal of the controls comes back through
 * helpers that write only when the value differs, which ends the round trip.
 */
#include "ui/mailpage.h"

#include "mail/mailsender.h"
#include "ui/mailcontrols.h"
#include "ui/mailsecuritybox.h"
#include "ui/pageparts.h"
#include "ui/pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The empty case is handled apart because split() on an empty string returns one empty line, not
// none. "a\nb" gives two lines, and "a\n" gives "a" and an empty one, so a trailing line break is
// kept.
QStringList LinesOf(const QPlainTextEdit *memo)
{
    const QString text = memo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// setPlainText() resets the cursor and the undo history and emits textChanged(). While the user
// types, the controls report back the same lines, and the comparison leaves the memo alone.
void ShowLines(QPlainTextEdit *memo, const QStringList &lines)
{
    if (LinesOf(memo) != lines)
        memo->setPlainText(lines.join(u'\n'));
}

// setText() puts the cursor at the end, so without the comparison someone typing in the middle of
// a field would be thrown to its end by the echo of each key.
void ShowText(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// Whether the grayed state is allowed can change while the state stays the same, so it is set on
// every call. It only governs what the user's clicks can reach and emits no stateChanged().
void ShowMailEnabled(QCheckBox *box, Qt::CheckState state, bool allowGrayed)
{
    box->setTristate(allowGrayed);
    if (box->checkState() != state)
        box->setCheckState(state);
}

} // namespace

MailPage::MailPage(MailControls &controls, MailSender &mail, QWidget *parent) : QWidget(parent)
{
    createSmtpGroup(controls, mail);
    createAuthGroup();
    createMailGroup();

    // The two upper groups share the width equally, and the mail group takes the spare height
    // below them.
    auto *top = new QHBoxLayout;
    top->addWidget(m_smtpGroup, 1);
    top->addWidget(m_authGroup, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(m_mailGroup, 1);

    setTexts();
    followControls(controls);
    // The click goes straight to the sender. The controls only decide whether the button is
    // enabled.
    connect(m_testMailButton, &QPushButton::clicked, &mail, &MailSender::sendTestMail);
}

void MailPage::createSmtpGroup(MailControls &controls, MailSender &mail)
{
    m_smtpGroup = Named(new QGroupBox(this), "smtpGroup");
    m_smtpServerEdit = Named(new QLineEdit(m_smtpGroup), "smtpServerEdit");
    m_smtpPortEdit = Named(new QLineEdit(m_smtpGroup), "smtpPortEdit");
    m_smtpServerLabel = Named(BuddyLabel(m_smtpGroup, m_smtpServerEdit), "smtpServerLabel");
    m_smtpPortLabel = Named(BuddyLabel(m_smtpGroup, m_smtpPortEdit), "smtpPortLabel");
    QFormLayout *form = TightForm(m_smtpGroup);
    form->addRow(m_smtpServerLabel, m_smtpServerEdit);
    form->addRow(m_smtpPortLabel, m_smtpPortEdit);
    // The security box binds itself to the controls in its own constructor, so followControls()
    // leaves it out. Added without a label, it spans both columns of the form.
    form->addRow(new MailSecurityBox(controls, mail, m_smtpGroup));
}

void MailPage::createAuthGroup()
{
    m_authGroup = Named(new QGroupBox(this), "authGroup");
    m_smtpUserEdit = Named(new QLineEdit(m_authGroup), "smtpUserEdit");
    m_smtpPasswordEdit = Named(new QLineEdit(m_authGroup), "smtpPasswordEdit");
    // Only the display is masked: text() and textChanged() still carry the real password, which
    // the binding to the controls relies on.
    m_smtpPasswordEdit->setEchoMode(QLineEdit::Password);
    m_authTypeCombo = Named(new QComboBox(m_authGroup), "authTypeCombo");
    // followControls() exchanges the bare index with the controls, so the order counts: 0 is
    // smtpAuthNone and 3 is smtpAuthCramMD5. An entry put in between would shift the ones after
    // it. The first item added also selects index 0, which goes unnoticed by the controls because
    // nothing is connected yet.
    m_authTypeCombo->addItems({QStringLiteral("smtpAuthNone"), QStringLiteral("smtpAuthPlain"),
                               QStringLiteral("smtpAuthLogin"), QStringLiteral("smtpAuthCramMD5")});
    m_smtpUserLabel = Named(BuddyLabel(m_authGroup, m_smtpUserEdit), "smtpUserLabel");
    m_smtpPasswordLabel = Named(BuddyLabel(m_authGroup, m_smtpPasswordEdit), "smtpPasswordLabel");
    m_authTypeLabel = Named(BuddyLabel(m_authGroup, m_authTypeCombo), "authTypeLabel");
    QFormLayout *form = TightForm(m_authGroup);
    form->addRow(m_smtpUserLabel, m_smtpUserEdit);
    form->addRow(m_smtpPasswordLabel, m_smtpPasswordEdit);
    form->addRow(m_authTypeLabel, m_authTypeCombo);
}

void MailPage::createMailGroup()
{
    m_mailGroup = Named(new QGroupBox(this), "mailGroup");
    m_sendToEdit = Named(new QLineEdit(m_mailGroup), "sendToEdit");
    m_replyToEdit = Named(new QLineEdit(m_mailGroup), "replyToEdit");
    m_subjectEdit = Named(new QLineEdit(m_mailGroup), "subjectEdit");
    m_bodyEdit = Named(new QPlainTextEdit(m_mailGroup), "bodyEdit");
    // Tab moves on to the next widget instead of typing a tab character, so the keyboard can leave
    // the memo.
    m_bodyEdit->setTabChangesFocus(true);
    m_mailEnabledBox = Named(new QCheckBox(m_mailGroup), "mailEnabledBox");
    m_testMailButton = Named(new QPushButton(QStringLiteral("Testmail"), m_mailGroup), "testMailButton");
    m_testMailButton->setIcon(Pictures::TabIcon(2));
    m_sendToLabel = Named(BuddyLabel(m_mailGroup, m_sendToEdit), "sendToLabel");
    m_replyToLabel = Named(BuddyLabel(m_mailGroup, m_replyToEdit), "replyToLabel");
    m_subjectLabel = Named(BuddyLabel(m_mailGroup, m_subjectEdit), "subjectLabel");
    m_bodyLabel = Named(BuddyLabel(m_mailGroup, m_bodyEdit), "bodyLabel");
    auto *grid = new QGridLayout(m_mailGroup);
    grid->setContentsMargins(6, 4, 6, 6);
    grid->setVerticalSpacing(2);
    // Labels stand in the row above their fields. The check box has no label and sits beside the
    // subject in row 3, and the body's label and memo span both columns.
    grid->addWidget(m_sendToLabel, 0, 0);
    grid->addWidget(m_replyToLabel, 0, 1);
    grid->addWidget(m_sendToEdit, 1, 0);
    grid->addWidget(m_replyToEdit, 1, 1);
    grid->addWidget(m_subjectLabel, 2, 0);
    grid->addWidget(m_mailEnabledBox, 3, 1);
    grid->addWidget(m_subjectEdit, 3, 0);
    grid->addWidget(m_bodyLabel, 4, 0, 1, 2);
    grid->addWidget(m_bodyEdit, 5, 0, 1, 2);
    grid->addWidget(m_testMailButton, 6, 1, Qt::AlignRight);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

// Tr() takes the English text first and the German second. The auth types and the Testmail button
// are not set here; they keep the literals given at creation.
void MailPage::setTexts()
{
    m_smtpGroup->setTitle(Tr("SMTP", "SMTP"));
    m_smtpServerLabel->setText(Tr("SMTP-Server:", "SMTP-Server:"));
    m_smtpPortLabel->setText(Tr("Port:", "Port:"));
    m_authGroup->setTitle(Tr("Authentification (normally not required!)",
                             "Authentifizierung (normalerweise nicht benötigt!)"));
    m_smtpUserLabel->setText(Tr("Username:", "Benutzername:"));
    m_smtpPasswordLabel->setText(Tr("Password:", "Passwort:"));
    m_authTypeLabel->setText(Tr("Auth-type:", "Authentifizierungstyp:"));
    m_mailGroup->setTitle(Tr("e-Mail", "e-Mail"));
    m_sendToLabel->setText(Tr("SendTo (separate multiple values with ; ):", "Empfänger (Trennung mit ;):"));
    m_replyToLabel->setText(Tr("ReplyTo:", "Antwortadresse:"));
    m_mailEnabledBox->setText(Tr("e-Mail Enabled", "e-Mail Aktiviert"));
    m_subjectLabel->setText(Tr("Subject:", "Betreff:"));
    m_bodyLabel->setText(Tr("Additional text:", "Zusätzlicher Text:"));
}

// Each widget is filled before its own signal is connected, so the first filling is not sent back
// to the controls as if the user had typed it.
void MailPage::followControls(MailControls &controls)
{
    const QList<std::pair<MailField, QLineEdit *>> edits = {
        {MailField::SMTPServer, m_smtpServerEdit}, {MailField::SMTPPort, m_smtpPortEdit},
        {MailField::SMTPUser, m_smtpUserEdit},     {MailField::SMTPPassword, m_smtpPasswordEdit},
        {MailField::SendTo, m_sendToEdit},         {MailField::ReplyTo, m_replyToEdit},
        {MailField::Subject, m_subjectEdit}};

    for (const auto &[field, edit] : edits) {
        ShowText(edit, controls.text(field));
        // The field is copied into the lambda, since the loop's binding is gone when the signal
        // arrives.
        connect(edit, &QLineEdit::textChanged, &controls,
                [&controls, field = field](const QString &text) { controls.setText(field, text); });
    }
    // One signal serves all seven edits, and the field it names picks the one to update. The list
    // is captured by value because it must outlive this function. If the controls answer an edit
    // with a different text, ShowText() writes it and the edit reports that text once more.
    connect(&controls, &MailControls::textChanged, this, [edits](MailField changed, const QString &text) {
        for (const auto &[field, edit] : edits) {
            if (field == changed)
                ShowText(edit, text);
        }
    });

    m_authTypeCombo->setCurrentIndex(controls.AuthComboBox());
    // No comparing helper is needed here: setCurrentIndex() with the index already selected emits
    // nothing, so the two connections cannot chase each other.
    connect(m_authTypeCombo, &QComboBox::currentIndexChanged, &controls, &MailControls::setAuthComboBox);
    connect(&controls, &MailControls::authComboBoxChanged, m_authTypeCombo, &QComboBox::setCurrentIndex);

    ShowLines(m_bodyEdit, controls.body());
    // This signal carries no text, so the lambda reads the lines from the memo itself.
    connect(m_bodyEdit, &QPlainTextEdit::textChanged, &controls,
            [&controls, body = m_bodyEdit] { controls.setBody(LinesOf(body)); });
    connect(&controls, &MailControls::bodyChanged, m_bodyEdit,
            [body = m_bodyEdit](const QStringList &lines) { ShowLines(body, lines); });

    ShowMailEnabled(m_mailEnabledBox, controls.mailEnabled(), controls.mailEnabledAllowGrayed());
    connect(m_mailEnabledBox, &QCheckBox::stateChanged, &controls,
            [&controls](int state) { controls.setMailEnabled(Qt::CheckState(state)); });
    connect(&controls, &MailControls::mailEnabledChanged, m_mailEnabledBox,
            [box = m_mailEnabledBox](Qt::CheckState state, bool allowGrayed) {
                ShowMailEnabled(box, state, allowGrayed);
            });

    m_testMailButton->setEnabled(controls.testMailEnabled());
    connect(&controls, &MailControls::testMailEnabledChanged, m_testMailButton, &QPushButton::setEnabled);
    // A disabled group box disables its children as well, so the Testmail button is usable only
    // when both the group and the button are enabled.
    m_mailGroup->setEnabled(controls.mailGroupEnabled());
    connect(&controls, &MailControls::mailGroupEnabledChanged, m_mailGroup, &QGroupBox::setEnabled);
    showFieldColour(controls.mailFieldColour());
    connect(&controls, &MailControls::fieldColourChanged, this, &MailPage::showFieldColour);
}

// Window gives the fields the style's normal Base colour, any other value its Button colour. The
// colour is read from the standard palette because the field's own Base has been overwritten by
// earlier calls and could not be restored from there.
void MailPage::showFieldColour(FieldColour colour)
{
    const QPalette::ColorRole role = colour == FieldColour::Window ? QPalette::Base : QPalette::Button;
    // The element type is spelled out because the memo and the line edits have different pointer
    // types.
    for (QWidget *field : std::initializer_list<QWidget *>{m_sendToEdit, m_replyToEdit, m_subjectEdit, m_bodyEdit}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, field->style()->standardPalette().color(role));
        field->setPalette(palette);
    }
}
