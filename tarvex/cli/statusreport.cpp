/*
 * Turns the recorded runs into the tab-separated lines, the JSON text and the exit code of the
 * status command. ReportStatus() walks the job list once, pairs each job with its recorded run and
 * feeds that pair to both outputs. The run of an active job is also rated as a Health, and the
 * worst rating becomes the exit code.
 */
#include "cli/statusreport.h"

#include "cli/commandline.h"
#include "common/lang.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <optional>

namespace {

// ReportStatus() compares these with std::max, so a new value must be placed by its severity.
enum class Health { Ok, Unknown, Failed }; // ordered: the worst one decides

QString ResultText(RunSummary::Result result)
{
    switch (result) {
    case RunSummary::Result::Ok:
        break;
    case RunSummary::Result::Failed:
        return LangText(QStringLiteral("failed"), QStringLiteral("fehlgeschlagen"));
    case RunSummary::Result::Cancelled:
        return LangText(QStringLiteral("cancelled"), QStringLiteral("abgebrochen"));
    }
    return QStringLiteral("ok");
}

// A cancelled run proves neither success nor failure, so it counts like a job without a record.
Health HealthOf(const std::optional<RunSummary> &run)
{
    if (!run || run->result == RunSummary::Result::Cancelled)
        return Health::Unknown;
    return run->result == RunSummary::Result::Failed ? Health::Failed : Health::Ok;
}

int ExitCodeOf(Health health)
{
    switch (health) {
    case Health::Ok:
        break;
    case Health::Unknown:
        return ExitCode::StatusUnknown;
    case Health::Failed:
        return ExitCode::RunFailed;
    }
    return ExitCode::Success;
}

// Takes the first entry whose job name equals the title exactly, letter case included. A job
// renamed only in its case therefore shows as never run.
std::optional<RunSummary> LastRunOf(const QString &title, const QList<RunSummary> &runs)
{
    const auto found = std::find_if(runs.cbegin(), runs.cend(), [&title](const RunSummary &run) { return run.job == title; });
    return found == runs.cend() ? std::nullopt : std::optional<RunSummary>(*found);
}

// A job without a run has three fields: title, active state and "never run". Otherwise there are
// five, with result, local end time and amounts, and a sixth when a failure line was recorded.
QString StatusLine(const QString &title, bool active, const std::optional<RunSummary> &run)
{
    QStringList fields{title, active ? LangText(QStringLiteral("active"), QStringLiteral("aktiv"))
                                     : LangText(QStringLiteral("inactive"), QStringLiteral("inaktiv"))};
    if (!run)
        return (fields << LangText(QStringLiteral("never run"), QStringLiteral("nie gelaufen"))).join(u'\t');
    fields << ResultText(run->result) << run->end.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
           << LangText(QStringLiteral("%1 files, %2 bytes"), QStringLiteral("%1 Dateien, %2 Bytes"))
                  .arg(run->filesSent)
                  .arg(run->bytesSent);
    if (!run->firstFailureLine.isEmpty())
        fields << run->firstFailureLine;
    return fields.join(u'\t');
}

QJsonObject StatusEntry(const QString &title, bool active, const std::optional<RunSummary> &run)
{
    // The entry of a recorded run comes from the status file's own conversion, so both share their
    // keys; "active" is added because it comes from the settings.
    QJsonObject entry = run ? RunStatusFile::toJson(*run)
                            : QJsonObject{{QStringLiteral("job"), title}, {QStringLiteral("result"), QStringLiteral("never")}};
    entry.insert(QStringLiteral("active"), active);
    return entry;
}

} // namespace

StatusReport ReportStatus(const SettingsFile &settings, const QList<RunSummary> &runs)
{
    StatusReport report;
    QJsonArray entries;
    // Starts at Ok, so a list without active jobs gives Success. With active jobs rated Ok,
    // Unknown and Failed it ends at Failed; an inactive job's failure leaves it unchanged.
    Health worst = Health::Ok;
    for (const JobListEntry &entry : settings.ReadJobList()) {
        const bool active = settings.LoadJob(entry.Title).active;
        const std::optional<RunSummary> run = LastRunOf(entry.Title, runs);
        report.lines << StatusLine(entry.Title, active, run);
        entries.append(StatusEntry(entry.Title, active, run));
        if (active)
            worst = std::max(worst, HealthOf(run));
    }
    report.json = QJsonDocument(QJsonObject{{QStringLiteral("jobs"), entries}}).toJson(QJsonDocument::Indented);
    report.exitCode = ExitCodeOf(worst);
    return report;
}
