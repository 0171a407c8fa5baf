/*
 * Builds the tab-separated job listing from the settings file. JobListLines walks the job list,
 * loads each job for its protocol and slots, and puts the fields into words through the small text
 * helpers, in the current language where it applies. Slots pass through SlotsInShortForm, which
 * compares them with each preset's slots.
 */
#include "cli/joblisting.h"

#include "common/lang.h"
#include "engine/scheduler.h"

namespace {

QString KindText(bool isFolder)
{
    return isFolder ? LangText(QStringLiteral("folder"), QStringLiteral("Ordner"))
                    : LangText(QStringLiteral("file"), QStringLiteral("Datei"));
}

QString StateText(JobState state)
{
    switch (state) {
    case JobState::Active:
        return LangText(QStringLiteral("active"), QStringLiteral("aktiv"));
    case JobState::Inactive:
        // Inactive shares the return after the switch, so every path yields a text.
        break;
    case JobState::SourceMissing:
        return LangText(QStringLiteral("source missing"), QStringLiteral("Quelle fehlt"));
    }
    return LangText(QStringLiteral("inactive"), QStringLiteral("inaktiv"));
}

QString ProtocolText(JobProtocol protocol)
{
    return protocol == JobProtocol::Sftp ? QStringLiteral("SFTP") : QStringLiteral("FTP");
}

QStringList MarkedSlots(const QList<bool> &marks)
{
    QStringList slots;
    for (qsizetype i = 0; i < marks.size(); ++i) {
        // A mark's position is its index in SlotTexts(), so the marks must not outnumber those
        // texts.
        if (marks[i])
            slots << SlotTexts()[i];
    }
    return slots;
}

} // namespace

QString SlotsInShortForm(const QStringList &slots)
{
    if (slots.isEmpty())
        return LangText(QStringLiteral("no times"), QStringLiteral("keine Zeiten"));
    for (const SchedulePreset &preset : SchedulePresets()) {
        // The lists must match exactly, order included; one slot more or less shows the times
        // singly. Presets without a positive step are passed over.
        if (preset.step > 0 && MarkedSlots(PresetMarks(preset.step)) == slots)
            return LangText(QString::fromUtf8(preset.english), QString::fromUtf8(preset.german));
    }
    return slots.join(u' ');
}

QStringList JobListLines(const SettingsFile &settings)
{
    QStringList lines;
    for (const JobListEntry &entry : settings.ReadJobList()) {
        const Job job = settings.LoadJob(entry.Title);
        lines << QStringList{entry.Title, KindText(entry.IsFolder), StateText(entry.State), ProtocolText(job.Protocol),
                             entry.Destination, SlotsInShortForm(job.Slots)}
                     .join(u'\t');
    }
    return lines;
}
