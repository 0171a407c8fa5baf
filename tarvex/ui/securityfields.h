#pragma once

#include <QString>
#include <QValidator>

#include <initializer_list>

class QComboBox;
class QLineEdit;
class QWidget;

// The widgets for a connection's security that the Connection dialog and the Error-mail tab
// share.

// Accepts a SHA-256 fingerprint as a user types or pastes it (hex pairs, any case, with
// colons, blanks or none) or nothing at all; refuses every other character and more than 32
// bytes of hex.
class FingerprintValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &position) const override;
};

// A line edit for a pinned fingerprint of any kind, in a fixed font, with a hint that tells what
// an empty field means; the caller gives it its validator.
QLineEdit *NewPinEdit(QWidget *parent, const QString &emptyMeans);

// A line edit for a pinned certificate fingerprint, with the validator and a hint that empty
// means the system's trusted certificates.
QLineEdit *NewFingerprintEdit(QWidget *parent);

// The field's fingerprint in the stored form (upper-case hex pairs joined by colons); empty when
// the field is empty or not yet a whole fingerprint.
QString FingerprintIn(const QLineEdit &edit);

// One item of a security combo box: the setting's value and its text in both languages.
struct SecurityChoice {
    int value;
    const char *english;
    const char *german;
};

// A combo box offering the choices in the user's language; each item's data is its value.
QComboBox *NewSecurityCombo(QWidget *parent, std::initializer_list<SecurityChoice> choices);
