#pragma once

#include <QWidget>

enum class FieldColour;
class MailControls;
class MailSender;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The Error-mail tab: the SMTP server, the authentication and the mail with its Testmail button.
// The widgets and the mail logic's controls are kept in step: the user's edits go to the
// controls, whose rules and saving then run; every change of the controls shows in the widgets.
class MailPage : public QWidget {
    Q_OBJECT
public:
    MailPage(MailControls &controls, MailSender &mail, QWidget *parent = nullptr);

private:
    void createSmtpGroup(MailControls &controls, MailSender &mail);
    void createAuthGroup();
    void createMailGroup();
    void setTexts();
    void followControls(MailControls &controls);
    void showFieldColour(FieldColour colour);

    QGroupBox *m_smtpGroup = nullptr;
    QLabel *m_smtpServerLabel = nullptr;
    QLineEdit *m_smtpServerEdit = nullptr;
    QLabel *m_smtpPortLabel = nullptr;
    QLineEdit *m_smtpPortEdit = nullptr;

    QGroupBox *m_authGroup = nullptr;
    QLabel *m_smtpUserLabel = nullptr;
    QLineEdit *m_smtpUserEdit = nullptr;
    QLabel *m_smtpPasswordLabel = nullptr;
    QLineEdit *m_smtpPasswordEdit = nullptr;
    QLabel *m_authTypeLabel = nullptr;
    QComboBox *m_authTypeCombo = nullptr;

    QGroupBox *m_mailGroup = nullptr;
    QLabel *m_sendToLabel = nullptr;
    QLineEdit *m_sendToEdit = nullptr;
    QLabel *m_replyToLabel = nullptr;
    QLineEdit *m_replyToEdit = nullptr;
    QCheckBox *m_mailEnabledBox = nullptr;
    QLabel *m_subjectLabel = nullptr;
    QLineEdit *m_subjectEdit = nullptr;
    QLabel *m_bodyLabel = nullptr;
    QPlainTextEdit *m_bodyEdit = nullptr;
    QPushButton *m_testMailButton = nullptr;
};
