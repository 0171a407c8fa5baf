#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class IniFile;
class JobRunner;

// Decides when jobs run: twice a second (Timer1) it looks at the clock, and when the present
// time lies in another of the 288 five-minute slots than the one handled last, every job whose
// schedule section names that slot is run, one after the other in settings-file order.
class Scheduler : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using PathProvider = std::function<QString()>;
    using JobRun = std::function<void(const IniFile &settings, const QString &jobName)>;

    static constexpr int TickIntervalMs = 500;

    explicit Scheduler(JobRunner &runner, QObject *parent = nullptr);
    explicit Scheduler(JobRun runJob, QObject *parent = nullptr);

    void setClock(Clock clock);
    void setSettingsPathProvider(PathProvider provider); // default: the settings file
    static QString SlotTextAt(const QTime &time);        // 10:03 -> "10:00"

    // The switch (the window's check box "Enabled" and the tray entry follow switchChanged).
    bool switchOn() const { return m_switchOn; }
    void setSwitch(bool on); // a change applies itself through CheckBox3Click
    void CheckBox3Click();   // applies the present state: timer on or off, a new start
    void Aktiv1Click();      // toggles the switch

    void SchedulerTick(); // Timer1's handler

    QTimer Timer1;
    bool TickBusy = false;
    bool RunInProgress = false;
    int CurrentSlotIndex = -1;
    int LastSlotIndex = -1;

Q_SIGNALS:
    void switchChanged(bool on);
    // An error that escaped a job's run (a ledger or settings file that cannot be written);
    // emitted after the tick has ended, once per error.
    void runError(const QString &message);

private:
    QStringList runDueJobs(const QString &slotText);

    JobRun m_runJob;
    Clock m_clock;
    PathProvider m_settingsPath;
    bool m_switchOn = false;
};

// The presets of the schedule list's context menu, in menu order.
struct SchedulePreset {
    const char *english;
    const char *german;
    int step; // every step-th slot from 00:00 is marked; 0 marks none
};
const QList<SchedulePreset> &SchedulePresets();

// The marks of the 288 slots that a preset sets: index i is marked when step divides it.
QList<bool> PresetMarks(int step);
