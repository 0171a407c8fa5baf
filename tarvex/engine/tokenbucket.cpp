#include "engine/tokenbucket.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double NanosecondsPerSecond = 1e9;
constexpr qint64 NanosecondsPerMillisecond = 1000000;

TokenBucket::Clock steadyClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->nsecsElapsed(); };
}

} // namespace

TokenBucket::TokenBucket(qint64 bytesPerSecond, QObject *parent)
    : TokenBucket(bytesPerSecond, steadyClock(), parent)
{
}

TokenBucket::TokenBucket(qint64 bytesPerSecond, Clock clock, QObject *parent)
    : QObject(parent),
      m_rate(std::max<qint64>(bytesPerSecond, 0)),
      m_capacity(std::max<qint64>(m_rate / FillsPerSecond, 1)),
      m_clock(std::move(clock)),
      m_lastLook(m_clock())
{
    m_refillTimer.setSingleShot(true);
    m_refillTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_refillTimer, &QTimer::timeout, this, &TokenBucket::refilled);
}

qint64 TokenBucket::take(qint64 wanted)
{
    if (!isLimited() || wanted <= 0)
        return std::max<qint64>(wanted, 0);
    addTokensSinceLastLook();
    shareWhenRefillIsDue();
    const qint64 granted = std::min({wanted, qint64(m_tokens), m_share});
    m_tokens -= double(granted);
    if (granted < wanted) {
        ++m_shortTakes;
        scheduleRefill(wanted);
    }
    return granted;
}

int TokenBucket::msUntilRefill() const
{
    if (!m_refillTimer.isActive())
        return -1;
    return int(std::max<qint64>(m_refillDue - m_clock(), 0) / NanosecondsPerMillisecond);
}

void TokenBucket::addTokensSinceLastLook()
{
    const qint64 now = m_clock();
    m_tokens = std::min(double(m_capacity), m_tokens + double(now - m_lastLook) * double(m_rate) / NanosecondsPerSecond);
    m_lastLook = now;
}

// Read on the clock rather than in the timer's slot, so the share does not depend on the order
// in which the senders hear of the refill.
void TokenBucket::shareWhenRefillIsDue()
{
    if (m_refillShared || m_lastLook < m_refillDue)
        return;
    m_share = m_shortTakes > 0 ? std::max<qint64>(qint64(m_tokens) / m_shortTakes, 1)
                               : std::numeric_limits<qint64>::max();
    m_shortTakes = 0;
    m_refillShared = true;
}

// The wait lasts until a block's tokens (half the bucket at most) have flowed in, so a timer
// that fires late still finds room for the tokens of its lateness. A refill already due stays.
void TokenBucket::scheduleRefill(qint64 wanted)
{
    if (!m_refillShared)
        return;
    const double block = double(std::min(wanted, std::max<qint64>(m_capacity / 2, 1)));
    const int waitMs = std::max(MinimumWaitMs, int(std::ceil(block * 1000.0 / double(m_rate))));
    m_refillDue = m_lastLook + waitMs * NanosecondsPerMillisecond;
    m_refillShared = false;
    m_refillTimer.start(waitMs);
}
