/*
 * Works out texts and pictures from the arguments and the current language alone, holding no
 * state. The animation counter therefore travels through the caller, who passes in the last
 * NextFrame and stores the new one.
 */
#include "ui/statusdisplay.h"

#include "common/lang.h"
#include "settings/scheduleslot.h"

namespace {

QString TwoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QChar(u'0'));
}

// Finds the language by letting LangText choose between two markers, so it follows the same
// setting as the texts.
bool German()
{
    return LangText(QStringLiteral("E"), QStringLiteral("D")) == u"D";
}

QString TargetTextOf(int hour, int minute)
{
    if (German())
        return TwoDigits(hour) + u':' + TwoDigits(minute) + QStringLiteral(" h");
    if (hour < 12)
        return TwoDigits(hour) + u':' + TwoDigits(minute) + QStringLiteral(" am");
    // Noon stays 12, while 14 becomes 2, giving "02:10 pm" for 14:10.
    const int twelveHour = hour == 12 ? 12 : hour - 12;
    return TwoDigits(twelveHour) + u':' + TwoDigits(minute) + QStringLiteral(" pm");
}

} // namespace

Countdown CountdownAt(QTime now)
{
    const QTime target = ScheduleSlot::at(now).next().start();
    Countdown countdown;
    // Taken from the same now as the target, so both agree: at 14:07:20 the slot starting at 14:10
    // is 160 seconds away.
    countdown.Seconds = ScheduleSlot::secondsToNextStart(now);
    countdown.TargetText = TargetTextOf(target.hour(), target.minute());
    countdown.LabelText = LangText(QStringLiteral("still "), QStringLiteral("noch "))
                          + QString::number(countdown.Seconds)
                          + LangText(QStringLiteral(" seconds\nto "), QStringLiteral(" Sekunden\nbis "))
                          + countdown.TargetText;
    return countdown;
}

AnimationStep AnimateStatus(StatusMode mode, int aniFrame)
{
    switch (mode) {
    case StatusMode::Uploading: {
        // The wrap happens on entry, so NextFrame may equal the frame count: 4 shows image 4 and
        // returns 5, and 5 then shows image 0. It also catches a clock counter of 7 when a run
        // begins.
        const int frame = aniFrame >= UploadFrames ? 0 : aniFrame;
        return {frame, frame + 1};
    }
    case StatusMode::Enabled: {
        const int frame = aniFrame >= ClockFrames ? 0 : aniFrame;
        return {ClockFirstImage + frame, frame + 1};
    }
    case StatusMode::Disabled:
        // The stop sign stands still, so the counter is held, not advanced.
        return {StopSignImage, aniFrame >= ClockFrames ? 0 : aniFrame};
    }
    return {};
}

QString StatusTipText(StatusMode mode)
{
    QString state;
    switch (mode) {
    case StatusMode::Uploading:
        state = LangText(QStringLiteral("uploading..."), QStringLiteral("Upload läuft..."));
        break;
    case StatusMode::Enabled:
        state = LangText(QStringLiteral("Enabled"), QStringLiteral("Aktiviert"));
        break;
    case StatusMode::Disabled:
        state = LangText(QStringLiteral("Disabled"), QStringLiteral("Inaktiv"));
        break;
    }
    return QStringLiteral("Tarvex (") + state + u')';
}

QString SchedulerStatusText(bool schedulerOn)
{
    return schedulerOn ? LangText(QStringLiteral("Scheduler enabled..."), QStringLiteral("Scheduler aktiviert..."))
                       : LangText(QStringLiteral("Scheduler disabled"), QStringLiteral("Scheduler inaktiv"));
}
