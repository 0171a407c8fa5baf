/*
 * Creates the input widgets for connection security and checks fingerprints while they are typed.
 * The validator and FingerprintIn share one normalising function, so what counts as complete in
 * the field is also what is read from it.
 */
#include "ui/securityfields.h"

#include "common/lang.h"
#include "common/net/peertrust.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>

namespace {

constexpr int FingerprintHexDigits = 64;

bool IsHexDigit(QChar c)
{
    const char16_t u = c.toLower().unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
}

bool IsSeparator(QChar c)
{
    return c == u':' || c == u' ';
}

} // namespace

// Returning Invalid makes the line edit refuse the change, while Intermediate lets an unfinished
// fingerprint stand. A text of "AB:" has two digits, so typing can go on.
QValidator::State FingerprintValidator::validate(QString &input, int &) const
{
    int hexDigits = 0;
    for (const QChar c : input) {
        if (IsHexDigit(c))
            ++hexDigits;
        else if (!IsSeparator(c))
            return Invalid;
    }
    // Separators are not counted: 64 digits with 31 colons still pass this test, a 65th digit does
    // not.
    if (hexDigits > FingerprintHexDigits)
        return Invalid;
    if (input.trimmed().isEmpty() || !NormalizedFingerprint(input).isEmpty())
        return Acceptable;
    return Intermediate;
}

QLineEdit *NewPinEdit(QWidget *parent, const QString &emptyMeans)
{
    auto *edit = new QLineEdit(parent);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setPlaceholderText(emptyMeans);
    return edit;
}

QLineEdit *NewFingerprintEdit(QWidget *parent)
{
    QLineEdit *edit = NewPinEdit(parent, LangText(QStringLiteral("empty: the system's trusted certificates decide"),
                                                  QStringLiteral("leer: die vertrauenswürdigen Zertifikate des Systems entscheiden")));
    // setValidator does not take ownership; the edit as parent deletes the validator.
    edit->setValidator(new FingerprintValidator(edit));
    return edit;
}

QString FingerprintIn(const QLineEdit &edit)
{
    return NormalizedFingerprint(edit.text());
}

QComboBox *NewSecurityCombo(QWidget *parent, std::initializer_list<SecurityChoice> choices)
{
    auto *combo = new QComboBox(parent);
    // The value travels as item data, so callers should read currentData rather than rely on the
    // position.
    for (const SecurityChoice &choice : choices)
        combo->addItem(LangText(QString::fromUtf8(choice.english), QString::fromUtf8(choice.german)), choice.value);
    return combo;
}
