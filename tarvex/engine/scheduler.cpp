/*
 * Turns clock ticks into job runs, one slot at a time. SchedulerTick() compares the present slot
 * with LastSlotIndex and fills m_dueJobs; startNextJob() then works through that queue, called
 * again by jobRunEnded() after each run. RunInProgress spans the whole queue and holds off new
 * slots until it is empty.
 */
#include "engine/scheduler.h"

#include "engine/jobrunner.h"
#include "settings/settingsfile.h"

Scheduler::Scheduler(JobRunner &runner, QObject *parent)
    : Scheduler([&runner](const Job &job) { return runner.RunJob(job); }, parent)
{
    connect(&runner, &JobRunner::runFinished, this, &Scheduler::jobRunEnded);
}

Scheduler::Scheduler(JobStart startJob, QObject *parent)
    : QObject(parent), m_startJob(std::move(startJob)), m_clock(&QDateTime::currentDateTime),
      m_settingsPath(&SettingsFile::SettingsFilePath)
{
    m_tickTimer.setInterval(TickIntervalMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &Scheduler::SchedulerTick);
}

void Scheduler::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void Scheduler::setSettingsPathProvider(PathProvider provider)
{
    m_settingsPath = std::move(provider);
}

void Scheduler::setSwitch(bool on)
{
    if (on == m_switchOn)
        return;
    m_switchOn = on;
    applySwitch();
    Q_EMIT switchChanged(on);
}

void Scheduler::applySwitch()
{
    if (m_switchOn) {
        // -1 makes the next tick take the slot before the present one as handled, so switching on
        // runs the present slot's jobs at once.
        LastSlotIndex = -1;
        m_tickTimer.start();
    } else {
        m_tickTimer.stop();
    }
}

void Scheduler::toggleSwitch()
{
    setSwitch(!m_switchOn);
    applySwitch();
}

void Scheduler::SchedulerTick()
{
    if (!m_switchOn) {
        TickBusy = false;
        m_tickTimer.stop();
        return;
    }
    if (TickBusy)
        return;
    TickBusy = true;
    const ScheduleSlot current = ScheduleSlot::at(m_clock().time());
    CurrentSlotIndex = current.index();
    if (LastSlotIndex == -1)
        LastSlotIndex = current.isValid() ? current.previous().index() : ScheduleSlot::Count - 1;
    if (!current.isValid() || CurrentSlotIndex == LastSlotIndex || RunInProgress) {
        TickBusy = false;
        return;
    }
    RunInProgress = true;
    m_runningSlot = CurrentSlotIndex;
    m_dueJobs = SettingsFile(m_settingsPath()).JobsDueAt(current.text());
    startNextJob();
    TickBusy = false;
}

void Scheduler::jobRunEnded()
{
    // The runner reports each run's end, also of runs not started from this queue; those must not
    // pull the next job.
    if (RunInProgress)
        startNextJob();
}

void Scheduler::stopRuns()
{
    m_tickTimer.stop();
    m_dueJobs.clear();
}

// Starts the next due job that runs (an inactive job does not); when none is left, the slot
// is handled.
void Scheduler::startNextJob()
{
    while (!m_dueJobs.isEmpty()) {
        // Settings are read again for each job, so a change saved during the run before it counts.
        const Job job = SettingsFile(m_settingsPath()).LoadJob(m_dueJobs.takeFirst());
        if (m_startJob(job))
            return;
    }
    // Only now is the slot handled. If slot 10's jobs last into slot 13, the next tick sees 13
    // against 10 and runs 13's jobs; 11 and 12 are not made up for.
    LastSlotIndex = m_runningSlot;
    RunInProgress = false;
}

const QList<SchedulePreset> &SchedulePresets()
{
    static const QList<SchedulePreset> presets{
        {"no selection", "keine Auswahl", 0},
        {"every 5 minutes", "alle 5 Minuten", 1},
        {"every 10 minutes", "alle 10 Minuten", 2},
        {"every 15 minutes", "alle 15 Minuten", 3},
        {"every 30 minutes", "alle 30 Minuten", 6},
        {"every 45 minutes", "alle 45 Minuten", 9},
        {"every 60 minutes", "alle 60 Minuten", 12},
    };
    return presets;
}

QList<bool> PresetMarks(int step)
{
    QList<bool> marks(ScheduleSlot::Count, false);
    // Step 3 marks 0, 3, 6 up to 285, which is 96 slots. The test for a positive step also keeps
    // step 0 from looping forever.
    for (qsizetype i = 0; step > 0 && i < marks.size(); i += step)
        marks[i] = true;
    return marks;
}
