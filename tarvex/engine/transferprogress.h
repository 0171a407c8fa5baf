#pragma once

#include <QList>
#include <QPair>
#include <QString>

// How far the upload of one file has come, and the texts that show it: the status line's
// percent and rate, and the one line the command line rewrites in place on a terminal. Only
// files above ProgressThreshold show progress; smaller ones are over before a reader could
// take it in.
struct TransferProgress {
    static constexpr qint64 ProgressThreshold = qint64(1) << 20;

    QString file; // the local path
    qint64 sent = 0;
    qint64 total = 0;
    qint64 bytesPerSecond = 0; // 0 while not yet known

    static bool shows(qint64 total) { return total > ProgressThreshold; }
    int percent() const; // 0-100
    int secondsLeft() const; // -1 while the rate is unknown

    bool operator==(const TransferProgress &) const = default;
};

// "512 B/s", "850 KiB/s", "1.2 MiB/s" (German with a decimal comma).
QString rateText(qint64 bytesPerSecond);
// "42 % at 1.2 MiB/s" / "42 % mit 1,2 MiB/s"; the percent alone while the rate is unknown.
QString progressText(const TransferProgress &progress);
// The command line's progress line, at most `width` characters: file name, percent, rate and
// time left ("report.pdf  42 %  1.2 MiB/s  0:42 left"); a long name loses its beginning.
QString progressLine(const TransferProgress &progress, int width);

// The rate of a transfer over its last few seconds, from the running count of bytes sent.
class RateMeter {
public:
    static constexpr qint64 WindowNs = 3'000'000'000;

    void start(qint64 nowNs);
    void record(qint64 sent, qint64 nowNs);
    qint64 bytesPerSecond() const;

private:
    QList<QPair<qint64, qint64>> m_samples; // (time, bytes sent), oldest first
};
