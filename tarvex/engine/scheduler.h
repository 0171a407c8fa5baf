#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

struct Job;
class JobRunner;

// Decides when jobs run: twice a second (the tick timer) it looks at the clock, and when the
// present time lies in another of the 288 five-minute slots than the one handled last, the jobs
// whose schedule names that slot are queued in settings-file order and run one after the other,
// each started when the run before it has ended.
class Scheduler : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using PathProvider = std::function<QString()>;
    // Starts a job's run: true when it started, and its end is then reported to jobRunEnded().
    using JobStart = std::function<bool(const Job &job)>;

    static constexpr int TickIntervalMs = 500;

    explicit Scheduler(JobRunner &runner, QObject *parent = nullptr);
    explicit Scheduler(JobStart startJob, QObject *parent = nullptr);

    void setClock(Clock clock);
    void setSettingsPathProvider(PathProvider provider); // default: the settings file

    // The switch (the window's check box "Enabled" and the tray entry follow switchChanged).
    bool switchOn() const { return m_switchOn; }
    void setSwitch(bool on); // a change applies itself through applySwitch
    void applySwitch();      // applies the present state: tick timer on or off, a new start
    void toggleSwitch();     // the tray entry: inverts the switch

    void SchedulerTick(); // the tick timer's handler
    void jobRunEnded();   // the run started last has ended: the next due job follows
    // For the program's end: no further tick, and the due jobs not yet started never start.
    void stopRuns();
    QTimer &tickTimer() { return m_tickTimer; }

    bool TickBusy = false;      // a tick is being handled
    bool RunInProgress = false; // the jobs of a slot are being run
    int CurrentSlotIndex = -1;
    int LastSlotIndex = -1;

Q_SIGNALS:
    void switchChanged(bool on);

private:
    void startNextJob();

    QTimer m_tickTimer;
    JobStart m_startJob;
    Clock m_clock;
    PathProvider m_settingsPath;
    bool m_switchOn = false;
    QStringList m_dueJobs;  // the slot's jobs not yet started
    int m_runningSlot = -1; // the slot whose jobs are being run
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
