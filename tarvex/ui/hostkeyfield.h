#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;
class QWidget;

// The field for an SFTP server's pinned host key in the Connection dialog.

// Accepts an SSH host key fingerprint as `ssh-keygen -lf` prints it ("SHA256:" and the base64
// of 32 bytes, a padding "=" allowed) or nothing at all, and what a user types on the way to
// one; refuses every other character and anything longer.
class HostKeyValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &position) const override;
};

// A line edit for the pinned host key, with the validator and a hint that empty means the
// user's known_hosts file.
QLineEdit *NewHostKeyEdit(QWidget *parent);

// The field's fingerprint in the stored form ("SHA256:" and base64 without padding); empty when
// the field is empty or not yet a whole fingerprint.
QString HostKeyIn(const QLineEdit &edit);
