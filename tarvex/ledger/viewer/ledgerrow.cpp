/*
 * Takes a ledger entry summary apart and decides which picture, status text and date form a viewer
 * row shows. SplitSummary fills Fields, StateIndex weighs them against the file's present
 * information, and StatusText needs both the same fields and the index StateIndex gave for them.
 * The functions share no changing data; only the interface language, asked through LangText,
 * affects the texts and dates.
 */
#include "ledgerrow.h"

#include "lang.h"

#include <QRegularExpression>

namespace LedgerRow {
namespace {

// The text before the first separator, removed with the separator from the rest; nothing is
// taken when the separator is missing.
QString TakeBefore(QString &rest, const QString &separator)
{
    const qsizetype at = rest.indexOf(separator);
    if (at < 0)
        return QString();
    const QString taken = rest.left(at);
    rest.remove(0, at + separator.size());
    return taken;
}

// The text after the last "#", removed with the "#" from the rest.
QString TakeLastFlag(QString &rest)
{
    const qsizetype at = rest.lastIndexOf(u'#');
    // Without a "#", at is -1: mid(0) takes the whole text as the flag and the truncation leaves
    // the rest empty.
    const QString flag = rest.mid(at + 1);
    rest.truncate(at < 0 ? 0 : at);
    return flag;
}

} // namespace

bool IsEnglish()
{
    return LangText(QStringLiteral("en"), QStringLiteral("de")) == QStringLiteral("en");
}

Fields SplitSummary(const QString &summary)
{
    Fields fields;
    // The file information never holds "|", so everything up to the first one is "date - size";
    // the error text at the end may hold "#" and "|" and is bounded by the two flags.
    QString rest = summary;
    // Example: "D - 5 Bytes|U|a#b#0#1" gives date "D", size "5 Bytes" and last update "U", leaving
    // "a#b#0#1" for the flags.
    QString fileInfo = TakeBefore(rest, QStringLiteral("|"));
    fields.date = TakeBefore(fileInfo, QStringLiteral(" - "));
    fields.size = fileInfo;
    fields.lastUpdate = TakeBefore(rest, QStringLiteral("|"));
    // The flags are taken from the end, so always comes off before stopped: "a#b#0#1" gives always
    // 1, stopped false and the error "a#b". Any flag text other than "1" counts as off.
    fields.always = TakeLastFlag(rest) == QStringLiteral("1") ? 1 : 0;
    fields.stopped = TakeLastFlag(rest) == QStringLiteral("1");
    fields.error = rest;
    return fields;
}

bool IsHiddenLogFile(const QString &fileName)
{
    const qsizetype dot = fileName.indexOf(u'.');
    if (dot < 0)
        return false;
    // Only the text up to the first dot is kept for the comparison: "report.log" matches itself,
    // while "a.b.log" is compared with "a.log" and stays listed.
    return fileName.compare(fileName.left(dot + 1) + QStringLiteral("log"), Qt::CaseInsensitive) == 0;
}

int StateIndex(const Fields &fields, const QString &currentFileInfo, bool fileExists)
{
    if (fields.stopped)
        return ImageStopped;
    // Each always picture directly follows its base picture, so adding always (0 or 1) selects it:
    // ImageDeleted 11 + 1 is ImageDeletedAlways 12.
    const int notSent = (fileExists ? ImagePending : ImageDeleted) + fields.always;
    // Puts back the separator SplitSummary removed, so the comparison is exact. It comes before
    // the error check: a failed file that has changed since shows as pending, not as failed.
    if (fields.date + QStringLiteral(" - ") + fields.size != currentFileInfo)
        return notSent;
    if (fields.lastUpdate.isEmpty())
        return notSent;
    if (!fields.error.isEmpty())
        return ImageFailed + fields.always;
    return ImageUploaded + fields.always;
}

QString StatusText(const Fields &fields, int stateIndex)
{
    QString text;
    if (!fields.error.isEmpty())
        text = fields.error;
    else if (fields.lastUpdate.isEmpty())
        text = LangText(QStringLiteral("not jet uploadet"), QStringLiteral("noch nicht upgeloadet"));
    else if (stateIndex == ImageUploaded + fields.always)
        text = LangText(QStringLiteral("upload successfull"), QStringLiteral("Upload erfolgreich"));
    else if (stateIndex == ImageDeleted + fields.always)
        text = LangText(QStringLiteral("last upload successfull, file deleted"),
                        QStringLiteral("letzter Upload erfolgreich, Datei ist gelöscht"));
    else
        text = LangText(QStringLiteral("last upload successfull, file changed"),
                        QStringLiteral("letzter Upload erfolgreich, Datei ist verändert"));
    if (fields.stopped)
        text.prepend(LangText(QStringLiteral("INACTIVE: "), QStringLiteral("INAKTIV: ")));
    if (fields.always == 1)
        text.append(LangText(QStringLiteral(" (copy always)"), QStringLiteral(" (immer kopieren)")));
    return text;
}

QString AmericanDateTime(const QString &stored)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{2})\\.(\\d{2})\\.(\\d{4}) ((\\d{2}).*)$"));
    const QRegularExpressionMatch match = form.match(stored);
    if (!match.hasMatch())
        return stored;
    // Example: "31.12.2024 15:04:05" has hour 15, becomes "03:04:05 pm" and comes back as
    // "12/31/2024 03:04:05 pm". Hour 00 stays "00" with "am".
    const int hour = match.captured(5).toInt();
    const QString time = match.captured(4);
    QString time12;
    if (hour < 12)
        time12 = time + QStringLiteral(" am");
    else if (hour == 12)
        time12 = time + QStringLiteral(" pm");
    else if (hour <= 23)
        time12 = QStringLiteral("%1").arg(hour - 12, 2, 10, QChar(u'0')) + time.mid(2) + QStringLiteral(" pm");
    else
        return stored;
    return match.captured(2) + u'/' + match.captured(1) + u'/' + match.captured(3) + u' ' + time12;
}

QString DisplayedDateTime(const QString &stored)
{
    return IsEnglish() && !stored.isEmpty() ? AmericanDateTime(stored) : stored;
}

} // namespace LedgerRow
