/*
 * Plain functions behind the job editor: whether an edited job can be stored, how a long path is
 * cut to fit its label, which schedule slot to scroll to, and the two confirmation questions in
 * English and German. The caller hands in the text measure and the time of day, so no widget or
 * clock is read here.
 */
#include "ui/editorrules.h"

#include "common/lang.h"

namespace {

// An SFTP job may log in with its key file alone; a blank port is SFTP's usual one.
bool HasLoginSecret(const Job &job)
{
    // The key file counts only under SFTP: a job switched to FTP with its key file still set needs
    // a password again.
    return !job.Password.isEmpty() || (job.Protocol == JobProtocol::Sftp && !job.KeyFile.isEmpty());
}

} // namespace

bool IsInputComplete(const Job &job)
{
    return !job.Source.isEmpty() && SettingsFile::CanStoreTitle(job.Title) && !job.Server.isEmpty()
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
    // With one unit per character and room for 10, "C:/data/report.txt" is cut to "report.txt" and
    // comes back as "...port.txt". When not even one character fits, the result is "..." alone.
    if (shortened)
        text = QStringLiteral("...") + text.mid(2);
    return text;
}

int SlotScrollIndex(const QList<int> &markedSlots, QTime now)
{
    int index = -1;
    for (const int slot : markedSlots) {
        const QTime start = ScheduleSlot(slot).start();
        if (index < 0 || (start.hour() <= now.hour() && start.minute() <= now.minute()))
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
