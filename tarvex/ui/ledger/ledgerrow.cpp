/*
 * Turns a ledger entry into what the viewer displays: the index of its state picture, the status
 * bar sentence and dates in the interface language. The functions keep no state and touch no file;
 * the caller supplies the current fingerprint and whether the file exists. StateIndex runs first,
 * and its result is passed on to statusText with the same entry.
 */
#include "ui/ledger/ledgerrow.h"

#include "common/lang.h"

#include <QRegularExpression>

namespace LedgerRow {

// LangText picks one of two texts by language, so two marker texts reveal which one is active.
bool IsEnglish()
{
    return LangText(QStringLiteral("en"), QStringLiteral("de")) == QStringLiteral("en");
}

bool IsHiddenLogFile(const QString &fileName)
{
    // The first dot decides: report.log and Report.LOG are hidden, but report.txt.log is compared
    // with report.log and stays listed.
    const qsizetype dot = fileName.indexOf(u'.');
    if (dot < 0)
        return false;
    return fileName.compare(fileName.left(dot + 1) + QStringLiteral("log"), Qt::CaseInsensitive) == 0;
}

int StateIndex(const LedgerEntry &entry, const QString &currentFileInfo, bool fileExists)
{
    if (entry.stop)
        return ImageStopped;
    // The copy-always picture follows its base picture, so adding 1 selects it. A vanished file
    // marked copy always gives 11 + 1 = 12.
    const int always = entry.always ? 1 : 0;
    const int notSent = (fileExists ? ImagePending : ImageDeleted) + always;
    // An empty fingerprint (an entry written for a vanished file) describes no file.
    if (entry.fileInfo.isEmpty() || entry.fileInfo != currentFileInfo)
        return notSent;
    if (entry.lastUpdate.isEmpty())
        return notSent;
    // An error counts only here, after the fingerprint matched and an upload date was found; a
    // file changed since then shows as pending.
    if (!entry.error.isEmpty())
        return ImageFailed + always;
    return ImageUploaded + always;
}

QString statusText(const LedgerEntry &entry, int stateIndex)
{
    const int always = entry.always ? 1 : 0;
    QString text;
    // A recorded error takes precedence over every other text.
    if (!entry.error.isEmpty())
        text = entry.error;
    else if (entry.lastUpdate.isEmpty())
        text = LangText(QStringLiteral("not jet uploadet"), QStringLiteral("noch nicht upgeloadet"));
    else if (stateIndex == ImageUploaded + always)
        text = LangText(QStringLiteral("upload successfull"), QStringLiteral("Upload erfolgreich"));
    else if (stateIndex == ImageDeleted + always)
        text = LangText(QStringLiteral("last upload successfull, file deleted"),
                        QStringLiteral("letzter Upload erfolgreich, Datei ist gelöscht"));
    else
        text = LangText(QStringLiteral("last upload successfull, file changed"),
                        QStringLiteral("letzter Upload erfolgreich, Datei ist verändert"));
    if (entry.stop)
        text.prepend(LangText(QStringLiteral("INACTIVE: "), QStringLiteral("INAKTIV: ")));
    if (entry.always)
        text.append(LangText(QStringLiteral(" (copy always)"), QStringLiteral(" (immer kopieren)")));
    return text;
}

QString AmericanDateTime(const QString &stored)
{
    // Groups: 1 day, 2 month, 3 year, 4 the whole time, 5 its hour. 28.12.2000 15:04:05 becomes
    // 12/28/2000 03:04:05 pm.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{2})\\.(\\d{2})\\.(\\d{4}) ((\\d{2}).*)$"));
    const QRegularExpressionMatch match = form.match(stored);
    if (!match.hasMatch())
        return stored;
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
