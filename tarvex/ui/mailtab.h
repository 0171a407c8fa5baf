#pragma once

class MailSender;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The widgets of the Error-mail tab.
struct MailTabWidgets {
    QLineEdit *SMTPServer;
    QLineEdit *SMTPPort;
    QLineEdit *SMTPUser;
    QLineEdit *SMTPPassword;
    QComboBox *AuthComboBox;
    QLineEdit *SendTo;
    QLineEdit *ReplyTo;
    QLineEdit *Subject;
    QPlainTextEdit *Body;
    QCheckBox *MailEnabledBox;
    QPushButton *TestMailButton;
    QGroupBox *MailGroup;
};

// Keeps the widgets and the mail logic's controls in step: the user's edits go to the controls,
// whose rules and saving then run; every change of the controls shows in the widgets.
void ShowMailControlsIn(MailSender &mail, const MailTabWidgets &widgets);
