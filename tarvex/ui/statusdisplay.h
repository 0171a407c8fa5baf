#pragma once

#include <QString>
#include <QTime>

// What the status tick shows, worked out without a window.

// The countdown to the start of the schedule slot after the one now lies in.
struct Countdown {
    int Seconds = 0;    // 1 to 300, also the progress bar's position
    QString TargetText; // "02:10 pm" in English, "14:10 h" in German
    QString LabelText;  // two lines: "still 160 seconds" / "to 02:10 pm"
};
Countdown CountdownAt(QTime now);

enum class StatusMode { Uploading, Enabled, Disabled };

inline constexpr int UploadFrames = 5; // AniIcons 0 to 4
inline constexpr int StopSignImage = 5;
inline constexpr int ClockFirstImage = 6; // AniIcons 6 to 13
inline constexpr int ClockFrames = 8;
inline constexpr int TrayTipLimit = 63;

// One tick of the animation: the AniIcons image to show and the frame counter afterwards.
struct AnimationStep {
    int Image = 0;
    int NextFrame = 0;
};
AnimationStep AnimateStatus(StatusMode mode, int aniFrame);

// "Tarvex (uploading...)", "Tarvex (Enabled)", "Tarvex (Disabled)" and their German forms.
QString StatusTipText(StatusMode mode);
// The idle text of the status line's panel 1.
QString SchedulerStatusText(bool schedulerOn);
