#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// A plain-text log file that outlives the process: one line per entry, each with a time stamp,
// appended with one write. When a line would take the file past its size limit, the file is
// rotated first: name.log -> name.log.1 -> ... -> name.log.<keep-1>, the oldest is dropped.
// Line breaks inside an entry become blanks, so an entry never adds lines of its own. Write
// failures are swallowed: a full disk must not stop an upload; failed() tells.
class RotatingLogFile {
public:
    static constexpr qint64 DefaultMaxBytes = 1024 * 1024;
    static constexpr int DefaultKeptFiles = 5; // the current file and four older ones
    static constexpr qsizetype MaxEntryChars = 4096;

    using Clock = std::function<QDateTime()>;

    explicit RotatingLogFile(const QString &path, qint64 maxBytes = DefaultMaxBytes,
                             int keptFiles = DefaultKeptFiles);

    QString path() const { return m_path; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    void append(const QString &entry);
    bool failed() const { return m_failed; }

    // "2026-12-16 14:30:05", the stamp every line starts with.
    static QString TimeStamp(const QDateTime &time);
    // The path of the n-th older file: name.log.1 for n = 1.
    QString olderPath(int n) const;

private:
    void rotate();

    QString m_path;
    qint64 m_maxBytes;
    int m_keptFiles;
    Clock m_clock;
    bool m_failed = false;
};

// The folder for the log files: $XDG_STATE_HOME/tarvex/, else ~/.local/state/tarvex/, with a
// trailing separator. LogFolder() creates it (owner-only) when missing and is empty when it
// cannot be created.
QString LogFolderPath();
QString LogFolder();
