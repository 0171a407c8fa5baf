#include "ui/editorrules.h"

#include "common/lang.h"

bool IsAcceptableTitle(const QString &title)
{
    if (title.isEmpty() || SettingsFile::IsReservedName(title))
        return false;
    if (title.contains(u']') || title.contains(u'\r') || title.contains(u'\n'))
        return false;
    return !title.front().isSpace() && !title.back().isSpace();
}

namespace {

// An SFTP job may log in with its key file alone; a blank port is SFTP's usual one.
bool HasLoginSecret(const Job &job)
{
    return !job.Password.isEmpty() || (job.Protocol == JobProtocol::Sftp && !job.KeyFile.isEmpty());
}

} // namespace

bool IsInputComplete(const Job &job)
{
    return !job.Source.isEmpty() && IsAcceptableTitle(job.Title) && !job.Server.isEmpty()
           && !job.Username.isEmpty() && HasLoginSecret(job)
           && (!job.Port.isEmpty() || job.Protocol == JobProtocol::Sftp)
           && !job.Folder.isEmpty() && !job.Slots.isEmpty();
}


QString ShortenedCaption(const QString &path, const std::function<int(const QString &)> &widthOf,
                         int available)
{
    QString text = path;
    bool shortened = false;
    while (!text.isEmpty() && widthOf(text) > available) {
        text.remove(0, 1);
        shortened = true;
    }
    if (shortened)
        text = QStringLiteral("...") + text.mid(2);
    return text;
}

int SlotScrollIndex(const QList<int> &markedSlots, QTime now)
{
    int index = -1;
    for (const int slot : markedSlots) {
        const int hour = slot / 12;
        const int minute = slot % 12 * 5;
        if (index < 0 || (hour <= now.hour() && minute <= now.minute()))
            index = slot;
    }
    return index;
}

QString OverwriteQuestion(const QString &title)
{
    const QString quoted = u'"' + title + u'"';
    return LangText(QStringLiteral("Do you want to overwrite ") + quoted + u'?',
                    QStringLiteral("Wollen Sie ") + quoted + QStringLiteral(" überschreiben?"));
}

QString DeleteQuestion(const QString &title)
{
    const QString quoted = u'"' + title + u'"';
    return LangText(QStringLiteral("Do you really want to remove ") + quoted + u'?',
                    QStringLiteral("Wollen Sie ") + quoted + QStringLiteral(" wirklich löschen?"));
}
