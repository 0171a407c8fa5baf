/*
 * Converts between times of day, "hh:mm" texts and slot indexes. Texts and times become minutes
 * since midnight, divided by the slot length; the constructor turns an index out of range into -1,
 * which the conversions back and the steps pass on as an invalid result.
 */
#include "settings/scheduleslot.h"

namespace {

constexpr int MinutesPerHour = 60;

// The number of two ASCII digits, -1 for anything else.
int TwoDigitNumber(QChar tens, QChar ones)
{
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1; };
    return digit(tens) < 0 || digit(ones) < 0 ? -1 : digit(tens) * 10 + digit(ones);
}

} // namespace

ScheduleSlot::ScheduleSlot(int index) : m_index(index >= 0 && index < Count ? index : -1)
{
}

ScheduleSlot ScheduleSlot::fromText(const QString &text)
{
    // The length test comes first, as the indexes below need five characters.
    if (text.size() != 5 || text[2] != u':')
        return {};
    const int hour = TwoDigitNumber(text[0], text[1]);
    const int minute = TwoDigitNumber(text[3], text[4]);
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= MinutesPerHour || minute % Minutes != 0)
        return {};
    return ScheduleSlot((hour * MinutesPerHour + minute) / Minutes);
}

ScheduleSlot ScheduleSlot::at(QTime time)
{
    if (!time.isValid())
        return {};
    // The division rounds down: 10:03 is minute 603, slot 120.
    return ScheduleSlot((time.hour() * MinutesPerHour + time.minute()) / Minutes);
}

int ScheduleSlot::secondsToNextStart(QTime time)
{
    // 10:03:59 gives 300 - 239 = 61, a slot's exact start 300. The time must be valid: parts of -1
    // would give 361.
    return Seconds - (time.minute() % Minutes * 60 + time.second());
}

QString ScheduleSlot::text() const
{
    if (!isValid())
        return {};
    const int minutes = m_index * Minutes;
    return QStringLiteral("%1:%2")
        .arg(minutes / MinutesPerHour, 2, 10, QChar(u'0'))
        .arg(minutes % MinutesPerHour, 2, 10, QChar(u'0'));
}

QTime ScheduleSlot::start() const
{
    return isValid() ? QTime(m_index * Minutes / MinutesPerHour, m_index * Minutes % MinutesPerHour) : QTime();
}

ScheduleSlot ScheduleSlot::next() const
{
    return isValid() ? ScheduleSlot((m_index + 1) % Count) : ScheduleSlot();
}

ScheduleSlot ScheduleSlot::previous() const
{
    // Adding Count keeps the remainder from going negative: 0 becomes 287.
    return isValid() ? ScheduleSlot((m_index + Count - 1) % Count) : ScheduleSlot();
}

const QStringList &SlotTexts()
{
    // Built once, at the first call. A text's position equals its slot index, which callers rely
    // on.
    static const QStringList texts = [] {
        QStringList list;
        for (int index = 0; index < ScheduleSlot::Count; ++index)
            list << ScheduleSlot(index).text();
        return list;
    }();
    return texts;
}
