/*
 * Keeps the last run of each job in a JSON file and reads it back for the next update. record() is
 * a read, change and replace of the whole file: it takes what read() accepts, swaps the job's
 * entry, trims the list and writes it through toJson(). SummaryOf() is the counterpart of toJson()
 * and decides which entries survive reading.
 */
#include "engine/runstatusfile.h"

#include "common/paths.h"
#include "common/rotatinglogfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <optional>

namespace {

const QString JobsKey = QStringLiteral("jobs");
const QString JobKey = QStringLiteral("job");
const QString StartKey = QStringLiteral("start");
const QString EndKey = QStringLiteral("end");
const QString ResultKey = QStringLiteral("result");
const QString FilesKey = QStringLiteral("files");
const QString BytesKey = QStringLiteral("bytes");
const QString FailureKey = QStringLiteral("failure");

QString TimeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Compares with the words ResultWord() writes, so both directions share one spelling; an unknown
// word gives no result and the entry is dropped.
std::optional<RunSummary::Result> ResultOf(const QString &word)
{
    for (const RunSummary::Result result :
         {RunSummary::Result::Ok, RunSummary::Result::Failed, RunSummary::Result::Cancelled}) {
        if (word == ResultWord(result))
            return result;
    }
    return std::nullopt;
}

// Only a missing job name or an unknown result rejects an entry. An unreadable time stays as an
// invalid QDateTime, and negative counts become 0.
std::optional<RunSummary> SummaryOf(const QJsonObject &entry)
{
    RunSummary run;
    run.job = entry.value(JobKey).toString();
    run.start = QDateTime::fromString(entry.value(StartKey).toString(), Qt::ISODateWithMs);
    run.end = QDateTime::fromString(entry.value(EndKey).toString(), Qt::ISODateWithMs);
    const std::optional<RunSummary::Result> result = ResultOf(entry.value(ResultKey).toString());
    if (run.job.isEmpty() || !result)
        return std::nullopt;
    run.result = *result;
    run.filesSent = qMax<qint64>(0, entry.value(FilesKey).toInteger());
    run.bytesSent = qMax<qint64>(0, entry.value(BytesKey).toInteger());
    run.firstFailureLine = entry.value(FailureKey).toString().left(RunStatusFile::MaxFailureLineLength);
    return run;
}

} // namespace

QString ResultWord(RunSummary::Result result)
{
    switch (result) {
    case RunSummary::Result::Ok:
        break;
    case RunSummary::Result::Failed:
        return QStringLiteral("failed");
    case RunSummary::Result::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("ok");
}

QString RunStatusFile::defaultPath()
{
    return LogFolderPath() + QStringLiteral("status.json");
}

QJsonObject RunStatusFile::toJson(const RunSummary &run)
{
    QJsonObject entry{{JobKey, run.job},
                      {StartKey, TimeText(run.start)},
                      {EndKey, TimeText(run.end)},
                      {ResultKey, ResultWord(run.result)},
                      {FilesKey, run.filesSent},
                      {BytesKey, run.bytesSent}};
    if (!run.firstFailureLine.isEmpty())
        entry.insert(FailureKey, run.firstFailureLine.left(MaxFailureLineLength));
    return entry;
}

QList<RunSummary> RunStatusFile::read() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileBytes)
        return {};
    // One byte more than allowed is asked for, so a file that grew after the size test is still
    // noticed and refused.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes)
        return {};
    QList<RunSummary> runs;
    // Broken JSON needs no branch of its own: it parses to a null document, whose object and array
    // are empty, so the loop does not run.
    const QJsonArray entries = QJsonDocument::fromJson(bytes).object().value(JobsKey).toArray();
    for (const QJsonValue &entry : entries) {
        if (const std::optional<RunSummary> run = SummaryOf(entry.toObject()))
            runs.append(*run);
    }
    return runs;
}

bool RunStatusFile::record(const RunSummary &run) const
{
    QList<RunSummary> runs = read();
    // Removing and appending moves the job to the end, which keeps the list ordered by latest
    // record. With 501 entries the trim below drops the first one, the job recorded longest ago.
    runs.removeIf([&run](const RunSummary &earlier) { return earlier.job == run.job; });
    runs.append(run);
    if (runs.size() > MaxJobs)
        runs.remove(0, runs.size() - MaxJobs);
    QJsonArray entries;
    for (const RunSummary &each : std::as_const(runs))
        entries.append(toJson(each));
    if (!MakeOwnerOnlyFolder(FolderOf(m_path)))
        return false;
    // QSaveFile writes beside the target and replaces it in commit(). A failed write is remembered
    // and makes commit() return false, so the result of write() need not be tested.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{JobsKey, entries}}).toJson(QJsonDocument::Indented));
    return file.commit();
}
