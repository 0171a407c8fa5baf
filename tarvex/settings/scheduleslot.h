#pragma once

#include <QString>
#include <QStringList>
#include <QTime>

// One of the day's 288 five-minute schedule slots: index 0 is "00:00", 287 is "23:55". A slot
// made from an index, text or time that names none is invalid (index -1, empty text).
class ScheduleSlot {
public:
    static constexpr int Minutes = 5;
    static constexpr int Seconds = Minutes * 60;
    static constexpr int Count = 24 * 60 / Minutes;

    ScheduleSlot() = default;
    explicit ScheduleSlot(int index);
    // Exactly "hh:mm" on a slot's start: "10:05" is one, "10:03", "1:05" and " 10:05" are none.
    static ScheduleSlot fromText(const QString &text);
    // The slot a time of day lies in: 10:03:59 is in "10:00".
    static ScheduleSlot at(QTime time);
    // Seconds from time to the start of the slot after the one it lies in: 1 to 300.
    static int secondsToNextStart(QTime time);

    bool isValid() const { return m_index >= 0; }
    int index() const { return m_index; }
    QString text() const;
    QTime start() const;
    ScheduleSlot next() const;     // after "23:55" comes "00:00"
    ScheduleSlot previous() const; // before "00:00" comes "23:55"

    bool operator==(const ScheduleSlot &) const = default;

private:
    int m_index = -1;
};

// The 288 schedule slot texts "00:00" ... "23:55".
const QStringList &SlotTexts();
