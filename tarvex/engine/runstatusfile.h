#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// How one run of a job ended, as monitoring reads it.
struct RunSummary {
    enum class Result { Ok, Failed, Cancelled };

    QString job;
    QDateTime start;
    QDateTime end;
    Result result = Result::Ok;
    qint64 filesSent = 0;
    qint64 bytesSent = 0;
    QString firstFailureLine; // empty when none was logged

    bool operator==(const RunSummary &) const = default;
};

QString ResultWord(RunSummary::Result result); // "ok", "failed", "cancelled"

// The last run of each job in one small JSON file, status.json in the log folder:
//   {"jobs": [{"job": "...", "start": "<ISO 8601 UTC>", "end": "...", "result": "ok|failed|cancelled",
//              "files": n, "bytes": n, "failure": "! ... failed ..."}, ...]}
// oldest entry first. Each write replaces the file whole, so a reader never sees half of it. The
// file stays bounded: at most MaxJobs entries (the oldest go first), failure lines cut to
// MaxFailureLineLength; a file larger than MaxFileBytes is not read.
class RunStatusFile {
public:
    static constexpr qsizetype MaxJobs = 500;
    static constexpr qsizetype MaxFailureLineLength = 300;
    static constexpr qint64 MaxFileBytes = 1024 * 1024;

    explicit RunStatusFile(QString path) : m_path(std::move(path)) {}
    static QString defaultPath(); // status.json in the log folder

    QString path() const { return m_path; }
    // The entries the file holds; broken or unknown entries are left out, a missing, unreadable
    // or oversized file holds none.
    QList<RunSummary> read() const;
    // Replaces the job's entry with this run (creating the folder when needed); false when the
    // file could not be written.
    bool record(const RunSummary &run) const;

    static QJsonObject toJson(const RunSummary &run);

private:
    QString m_path;
};
