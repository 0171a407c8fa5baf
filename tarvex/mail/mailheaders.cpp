#include "mail/mailheaders.h"

#include <QList>

namespace {

const QByteArray WordStart = "=?iso-8859-1?";
const QByteArray WordEnd = "?=";
constexpr qsizetype MaxEncodedWordLength = 75; // RFC 2047, 2

bool IsAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Characters a "Q"-encoded word in a phrase may carry as they are (RFC 2047, 5 (3)).
bool IsPlainInPhrase(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!'
           || c == '*' || c == '+' || c == '-' || c == '/';
}

QByteArray QEncoded(char c)
{
    if (c == ' ')
        return "_";
    if (IsPlainInPhrase(c))
        return QByteArray(1, c);
    return '=' + QByteArray::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, '0');
}

// Text as "Q"-encoded words of at most 75 characters each, separated by blanks.
QByteArray PhraseAsEncodedWords(const QString &phrase)
{
    const QByteArray start = WordStart + "Q?";
    const qsizetype room = MaxEncodedWordLength - start.size() - WordEnd.size();
    QList<QByteArray> words{QByteArray()};
    for (const char c : phrase.toLatin1()) {
        const QByteArray encoded = QEncoded(c);
        if (words.last().size() + encoded.size() > room)
            words << QByteArray();
        words.last() += encoded;
    }
    QByteArray result;
    for (const QByteArray &word : std::as_const(words))
        result += (result.isEmpty() ? "" : " ") + start + word + WordEnd;
    return result;
}

// A word a phrase may carry as it is: atom characters only (RFC 5322, 3.2.3), without the "="
// and "?" that could read as the start of an encoded word.
bool IsPlainAtom(QStringView word)
{
    static const QString allowed = QStringLiteral("!#$%&'*+-/^_`{|}~");
    for (const QChar c : word) {
        const bool alphanumeric = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!alphanumeric && !allowed.contains(c))
            return false;
    }
    return !word.isEmpty();
}

// A display name on the wire: plain words stay, each run of words that need encoding becomes
// encoded words. Decoders drop the blank between two encoded words, so a run is encoded whole.
QByteArray PhraseOnWire(const QString &phrase)
{
    QList<QByteArray> parts;
    QStringList run;
    const auto encodeRun = [&] {
        if (!run.isEmpty())
            parts << PhraseAsEncodedWords(run.join(u' '));
        run.clear();
    };
    for (const QString &word : phrase.split(u' ', Qt::SkipEmptyParts)) {
        if (IsPlainAtom(word)) {
            encodeRun();
            parts << word.toLatin1();
        } else {
            run << word;
        }
    }
    encodeRun();
    return parts.join(' ');
}

// The text of a display name: a quoted string loses its quotes and escapes.
QString Unquoted(const QString &phrase)
{
    if (phrase.size() < 2 || !phrase.startsWith(u'"') || !phrase.endsWith(u'"'))
        return phrase;
    QString text;
    for (qsizetype i = 1; i < phrase.size() - 1; ++i) {
        if (phrase.at(i) == u'\\' && i + 1 < phrase.size() - 1)
            ++i;
        text += phrase.at(i);
    }
    return text;
}

// Where the "<" of a mailbox's address begins, outside a quoted display name; -1 for none.
qsizetype AddressStart(const QString &mailbox)
{
    bool quoted = false;
    for (qsizetype i = 0; i < mailbox.size(); ++i) {
        const QChar c = mailbox.at(i);
        if (c == u'\\' && quoted)
            ++i;
        else if (c == u'"')
            quoted = !quoted;
        else if (c == u'<' && !quoted)
            return i;
    }
    return -1;
}

QByteArray MailboxOnWire(const QString &mailbox)
{
    const qsizetype addressStart = AddressStart(mailbox);
    const QString phrase = mailbox.left(addressStart).trimmed();
    if (addressStart < 0 || IsAscii(phrase))
        return mailbox.toLatin1();
    const qsizetype indent = mailbox.indexOf(phrase);
    return mailbox.left(indent).toLatin1() + PhraseOnWire(Unquoted(phrase)) + ' '
           + mailbox.mid(addressStart).toLatin1();
}

// The mailboxes of a value and the separators after them: ";" and "," count outside quotes
// and angle brackets only.
QList<std::pair<QString, QString>> MailboxesAndSeparators(const QString &value)
{
    QList<std::pair<QString, QString>> mailboxes;
    bool quoted = false;
    bool inAddress = false;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\' && quoted)
            ++i;
        else if (c == u'"' && !inAddress)
            quoted = !quoted;
        else if (c == u'<' && !quoted)
            inAddress = true;
        else if (c == u'>' && !quoted)
            inAddress = false;
        else if ((c == u';' || c == u',') && !quoted && !inAddress) {
            mailboxes.append({value.mid(begin, i - begin), QString(c)});
            begin = i + 1;
        }
    }
    mailboxes.append({value.mid(begin), QString()});
    return mailboxes;
}

} // namespace

QByteArray UnstructuredHeaderValue(const QString &value)
{
    const QByteArray latin1 = value.toLatin1();
    if (IsAscii(QString::fromLatin1(latin1)))
        return latin1;
    return WordStart + "B?" + latin1.toBase64() + WordEnd;
}

QByteArray MailboxHeaderValue(const QString &value)
{
    if (IsAscii(value))
        return value.toLatin1();
    QByteArray wire;
    for (const auto &[mailbox, separator] : MailboxesAndSeparators(value))
        wire += MailboxOnWire(mailbox) + separator.toLatin1();
    return wire;
}

QStringList SplitMailboxes(const QString &value)
{
    QStringList mailboxes;
    for (const auto &[mailbox, separator] : MailboxesAndSeparators(value))
        mailboxes << mailbox;
    return mailboxes;
}

QString EnvelopeAddress(const QString &mailbox)
{
    const qsizetype begin = AddressStart(mailbox);
    const qsizetype end = begin < 0 ? -1 : mailbox.indexOf(u'>', begin);
    if (end < 0)
        return u'<' + mailbox + u'>';
    return mailbox.mid(begin, end - begin + 1);
}
