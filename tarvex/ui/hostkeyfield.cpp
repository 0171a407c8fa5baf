/*
 * Limits the host key field to text that is, or can still become, an SSH SHA256 fingerprint.
 * NormalizedSshFingerprint decides both when the validator accepts a text and what HostKeyIn
 * returns.
 */
#include "ui/hostkeyfield.h"

#include "common/lang.h"
#include "common/net/sshhostkey.h"
#include "ui/securityfields.h"

#include <QLineEdit>

#include <algorithm>

namespace {

const QString Prefix = QStringLiteral("SHA256:");
// 32 bytes are 256 bits and a digit holds 6, so 42 digits fall short and 43 are needed.
constexpr int Base64Digits = 43; // of a 32-byte hash, without padding

bool IsBase64Digit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/';
}

} // namespace

QValidator::State HostKeyValidator::validate(QString &input, int &) const
{
    const QString text = input.trimmed();
    if (text.isEmpty() || !NormalizedSshFingerprint(text).isEmpty())
        return Acceptable;
    // "SHA" may still grow into the prefix, while "MD5" is refused as it is typed.
    if (text.size() <= Prefix.size())
        return Prefix.startsWith(text) ? Intermediate : Invalid;
    if (!text.startsWith(Prefix))
        return Invalid;
    const QStringView digits = QStringView(text).mid(Prefix.size());
    // One "=" is taken off at most; in "ab==" the other one fails the digit check.
    const QStringView unpadded = digits.endsWith(u'=') ? digits.chopped(1) : digits;
    const bool base64 = std::all_of(unpadded.begin(), unpadded.end(), IsBase64Digit);
    return base64 && unpadded.size() <= Base64Digits ? Intermediate : Invalid;
}

QLineEdit *NewHostKeyEdit(QWidget *parent)
{
    QLineEdit *edit = NewPinEdit(parent, LangText(QStringLiteral("empty: ~/.ssh/known_hosts decides"),
                                                  QStringLiteral("leer: ~/.ssh/known_hosts entscheidet")));
    // setValidator does not take ownership, so the edit is made the validator's parent and deletes
    // it.
    edit->setValidator(new HostKeyValidator(edit));
    return edit;
}

QString HostKeyIn(const QLineEdit &edit)
{
    return NormalizedSshFingerprint(edit.text());
}
