/*
 * Binds a caller's existing widgets to the controls of a MailSender. ShowMailControlsIn() fills
 * each widget and then connects it both ways, and the helpers above it skip a write that would
 * change nothing, so echoes from the controls die out. After the call only the connections remain,
 * and Qt drops each one when its sender or its context object is destroyed.
 */
#include "mailtab.h"

#include "mailsender.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// No text means no lines; split() alone would turn an empty memo into one empty line.
QStringList LinesOf(const QPlainTextEdit *memo)
{
    const QString text = memo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// Rewriting the memo would lose the cursor and the undo history, so it happens only when the lines
// differ.
void ShowLines(QPlainTextEdit *memo, const QStringList &lines)
{
    if (LinesOf(memo) != lines)
        memo->setPlainText(lines.join(u'\n'));
}

// Equal text is left alone, which keeps the cursor in place while the user types.
void ShowText(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

void ShowMailEnabled(QCheckBox *box, Qt::CheckState state, bool allowGrayed)
{
    box->setTristate(allowGrayed);
    if (box->checkState() != state)
        box->setCheckState(state);
}

// Only the Base role, the background of a text field, is replaced. The colour comes from the
// style's standard palette, so switching back to Window finds the normal one again.
void ShowFieldColour(const MailTabWidgets &widgets, FieldColour colour)
{
    const QPalette::ColorRole role = colour == FieldColour::Window ? QPalette::Base : QPalette::Button;
    for (QWidget *field : std::initializer_list<QWidget *>{widgets.SendTo, widgets.ReplyTo,
                                                           widgets.Subject, widgets.Body}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, field->style()->standardPalette().color(role));
        field->setPalette(palette);
    }
}

} // namespace

// The pointers in widgets are used unchecked, so each must be set. Call this once per set of
// widgets: a second call would connect the lambdas again and send each edit twice.
void ShowMailControlsIn(MailSender &mail, const MailTabWidgets &widgets)
{
    MailControls &controls = mail.controls();
    const QList<std::pair<MailField, QLineEdit *>> edits = {
        {MailField::SMTPServer, widgets.SMTPServer}, {MailField::SMTPPort, widgets.SMTPPort},
        {MailField::SMTPUser, widgets.SMTPUser},     {MailField::SMTPPassword, widgets.SMTPPassword},
        {MailField::SendTo, widgets.SendTo},         {MailField::ReplyTo, widgets.ReplyTo},
        {MailField::Subject, widgets.Subject}};

    for (const auto &[field, edit] : edits) {
        ShowText(edit, controls.text(field));
        QObject::connect(edit, &QLineEdit::textChanged, &controls,
                         [&controls, field = field](const QString &text) { controls.setText(field, text); });
    }
    // SMTPServer is the context for all seven edits. The connection lasts as long as that one
    // widget, so the other six must live at least as long.
    QObject::connect(&controls, &MailControls::textChanged, widgets.SMTPServer,
                     [edits](MailField changed, const QString &text) {
                         for (const auto &[field, edit] : edits) {
                             if (field == changed)
                                 ShowText(edit, text);
                         }
                     });

    // Selected before connecting, so the stored index is not reported back as a choice of the
    // user.
    widgets.AuthComboBox->setCurrentIndex(controls.AuthComboBox());
    QObject::connect(widgets.AuthComboBox, &QComboBox::currentIndexChanged, &controls,
                     &MailControls::setAuthComboBox);
    QObject::connect(&controls, &MailControls::authComboBoxChanged, widgets.AuthComboBox,
                     &QComboBox::setCurrentIndex);

    ShowLines(widgets.Body, controls.Body());
    // The signal brings no text along; the lambda fetches the lines from the memo.
    QObject::connect(widgets.Body, &QPlainTextEdit::textChanged, &controls,
                     [&controls, body = widgets.Body] { controls.setBody(LinesOf(body)); });
    QObject::connect(&controls, &MailControls::bodyChanged, widgets.Body,
                     [body = widgets.Body](const QStringList &lines) { ShowLines(body, lines); });

    ShowMailEnabled(widgets.MailEnabledBox, controls.MailEnabled(), controls.MailEnabledAllowGrayed());
    QObject::connect(widgets.MailEnabledBox, &QCheckBox::stateChanged, &controls,
                     [&controls](int state) { controls.setMailEnabled(Qt::CheckState(state)); });
    QObject::connect(&controls, &MailControls::mailEnabledChanged, widgets.MailEnabledBox,
                     [box = widgets.MailEnabledBox](Qt::CheckState state, bool allowGrayed) {
                         ShowMailEnabled(box, state, allowGrayed);
                     });

    widgets.TestMailButton->setEnabled(controls.TestMailEnabled());
    QObject::connect(&controls, &MailControls::testMailEnabledChanged, widgets.TestMailButton,
                     &QPushButton::setEnabled);
    widgets.MailGroup->setEnabled(controls.MailGroupEnabled());
    QObject::connect(&controls, &MailControls::mailGroupEnabledChanged, widgets.MailGroup,
                     &QGroupBox::setEnabled);
    ShowFieldColour(widgets, controls.MailFieldColour());
    // The struct is captured by value, so the caller's own may be a temporary. The four coloured
    // fields must live as long as MailGroup, the context here.
    QObject::connect(&controls, &MailControls::fieldColourChanged, widgets.MailGroup,
                     [widgets](FieldColour colour) { ShowFieldColour(widgets, colour); });
}
