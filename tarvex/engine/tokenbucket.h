#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <limits>

// Paces the bytes a job sends. Tokens flow in at the rate, one for each byte, and a sender takes
// what it may send now. The bucket holds at most a fifth of a second's worth, so a pause never
// turns into a burst, and it starts empty, so the average over a transfer stays at the rate.
// One bucket serves every connection of a job: the rate is the job's whole.
//
// Nothing polls: a sender that gets less than it asked for waits for `refilled`, which one
// timer fires once the tokens for a block (up to half the bucket) have come in, never sooner
// than MinimumWaitMs. The senders that came up short then share what the bucket holds: until
// the next refill, one take gets at most that share, so the sender that asks first cannot take
// it all.
class TokenBucket : public QObject {
    Q_OBJECT
public:
    static constexpr int MinimumWaitMs = 5;
    static constexpr int FillsPerSecond = 5; // the bucket holds 1/FillsPerSecond s of tokens

    // Nanoseconds on a monotonic clock; tests pass one they move by hand.
    using Clock = std::function<qint64()>;

    // 0 or less: no limit, every take gets what it asks.
    explicit TokenBucket(qint64 bytesPerSecond, QObject *parent = nullptr);
    TokenBucket(qint64 bytesPerSecond, Clock clock, QObject *parent = nullptr);

    bool isLimited() const { return m_rate > 0; }
    qint64 bytesPerSecond() const { return m_rate; }
    qint64 capacity() const { return m_capacity; }

    // How many of `wanted` bytes may go now; their tokens are used up. When that is less than
    // wanted, `refilled` follows.
    qint64 take(qint64 wanted);
    // Milliseconds until `refilled` is due; -1 when none is.
    int msUntilRefill() const;

Q_SIGNALS:
    void refilled();

private:
    void addTokensSinceLastLook();
    void shareWhenRefillIsDue();
    void scheduleRefill(qint64 wanted);

    qint64 m_rate;
    qint64 m_capacity;
    Clock m_clock;
    double m_tokens = 0;
    qint64 m_lastLook = 0;
    qint64 m_refillDue = 0; // on m_clock
    bool m_refillShared = true; // the refill due has been shared out
    int m_shortTakes = 0; // since the last refill
    qint64 m_share = std::numeric_limits<qint64>::max();
    QTimer m_refillTimer;
};

// Moves a sender to another bucket (none: no limit): from now on onRefill hears the refills of
// that bucket and no longer those of the one the sender held before.
template <typename Sender>
void FollowRateLimit(QPointer<TokenBucket> &held, TokenBucket *bucket, Sender *sender, void (Sender::*onRefill)())
{
    if (held)
        held->disconnect(sender);
    held = bucket;
    if (bucket)
        QObject::connect(bucket, &TokenBucket::refilled, sender, onRefill);
}
