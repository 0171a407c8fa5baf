/*
 * Turns the running byte count of an upload into a rate and into display text. RateMeter holds
 * timed samples: start() resets them to a zero baseline, record() appends and trims, and
 * bytesPerSecond() divides the growth from oldest to newest by their time span. A rate of 0 stands
 * for unknown, and progressText() and progressLine() then show the percent without rate or time
 * left.
 */
#include "engine/transferprogress.h"

#include "common/lang.h"

#include <algorithm>

namespace {

constexpr qint64 MinimumSpanNs = 250'000'000; // a shorter span tells no rate yet

QString timeLeftText(int seconds)
{
    if (seconds < 0)
        return QStringLiteral("--:--");
    const QString minutesAndSeconds = QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    if (seconds < 3600)
        return minutesAndSeconds;
    // Minutes are padded to two digits only behind an hour: 3725 s gives "2:05", then "1:02:05".
    return QStringLiteral("%1:%2").arg(seconds / 3600).arg(minutesAndSeconds.rightJustified(5, u'0'));
}

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

int TransferProgress::percent() const
{
    if (total <= 0)
        return 0;
    // Division truncates, so 999 of 1000 bytes is 99 and 100 appears only once sent reaches total.
    return int(std::clamp<qint64>(sent * 100 / total, 0, 100));
}

int TransferProgress::secondsLeft() const
{
    if (bytesPerSecond <= 0)
        return -1;
    const qint64 left = std::max<qint64>(total - sent, 0);
    // Rounds up, so 0 means nothing is left; 1500 bytes at 1000 B/s give 2 s.
    return int((left + bytesPerSecond - 1) / bytesPerSecond);
}

QString rateText(qint64 bytesPerSecond)
{
    if (bytesPerSecond < 1024)
        return QStringLiteral("%1 B/s").arg(bytesPerSecond);
    if (bytesPerSecond < 1024 * 1024)
        return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024);
    const QString mebibytes = QString::number(double(bytesPerSecond) / (1024.0 * 1024.0), 'f', 1);
    return LangText(mebibytes, QString(mebibytes).replace(u'.', u',')) + QStringLiteral(" MiB/s");
}

QString progressText(const TransferProgress &progress)
{
    const QString percent = QStringLiteral("%1 %").arg(progress.percent());
    if (progress.bytesPerSecond <= 0)
        return percent;
    return percent + LangText(QStringLiteral(" at "), QStringLiteral(" mit ")) + rateText(progress.bytesPerSecond);
}

QString progressLine(const TransferProgress &progress, int width)
{
    QString tail = QStringLiteral("  %1 %").arg(progress.percent(), 3);
    if (progress.bytesPerSecond > 0) {
        const QString left = timeLeftText(progress.secondsLeft());
        tail += QStringLiteral("  ") + rateText(progress.bytesPerSecond) + QStringLiteral("  ")
                + LangText(left + QStringLiteral(" left"), QStringLiteral("noch ") + left);
    }
    const QString name = fileNameOf(progress.file);
    const qsizetype room = width - tail.size();
    // left() returns the whole string for a negative count, hence the floor of 0.
    if (room <= 1)
        return tail.trimmed().left(std::max(width, 0));
    if (name.size() <= room)
        return name + tail;
    return QStringLiteral("…") + name.right(room - 1) + tail;
}

void RateMeter::start(qint64 nowNs)
{
    m_samples = {{nowNs, 0}};
}

void RateMeter::record(qint64 sent, qint64 nowNs)
{
    m_samples.append({nowNs, sent});
    // Drops the oldest sample only when the next is also at least WindowNs old, so the span still
    // covers the window. Two samples always stay, so after a long pause the rate averages over the
    // pause.
    while (m_samples.size() > 2 && m_samples.at(1).first <= nowNs - WindowNs)
        m_samples.removeFirst();
}

qint64 RateMeter::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return 0;
    const qint64 span = m_samples.last().first - m_samples.first().first;
    if (span < MinimumSpanNs)
        return 0;
    return (m_samples.last().second - m_samples.first().second) * 1'000'000'000 / span;
}
