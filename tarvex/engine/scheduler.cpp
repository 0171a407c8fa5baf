#include "scheduler.h"

#include "inifile.h"
#include "jobrunner.h"
#include "messageerror.h"
#include "settingsfile.h"

#include <algorithm>
#include <exception>

namespace {

// Clears the guards of a running tick on every way out of it.
class TickGuard {
public:
    explicit TickGuard(Scheduler &scheduler) : m_scheduler(scheduler) {}
    ~TickGuard()
    {
        m_scheduler.RunInProgress = false;
        m_scheduler.TickBusy = false;
    }
    TickGuard(const TickGuard &) = delete;
    TickGuard &operator=(const TickGuard &) = delete;

private:
    Scheduler &m_scheduler;
};

QString ErrorText(const std::exception &error)
{
    if (const auto *message = dynamic_cast<const MessageError *>(&error))
        return message->message();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

Scheduler::Scheduler(JobRunner &runner, QObject *parent)
    : Scheduler([&runner](const IniFile &settings, const QString &jobName) { runner.RunJob(settings, jobName); },
                parent)
{
}

Scheduler::Scheduler(JobRun runJob, QObject *parent)
    : QObject(parent), m_runJob(std::move(runJob)), m_clock(&QDateTime::currentDateTime),
      m_settingsPath(&SettingsFile::SettingsFilePath)
{
    Timer1.setInterval(TickIntervalMs);
    connect(&Timer1, &QTimer::timeout, this, &Scheduler::SchedulerTick);
}

void Scheduler::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void Scheduler::setSettingsPathProvider(PathProvider provider)
{
    m_settingsPath = std::move(provider);
}

QString Scheduler::SlotTextAt(const QTime &time)
{
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QChar(u'0')).arg(time.minute() / 5 * 5, 2, 10, QChar(u'0'));
}

void Scheduler::setSwitch(bool on)
{
    if (on == m_switchOn)
        return;
    m_switchOn = on;
    CheckBox3Click();
    Q_EMIT switchChanged(on);
}

void Scheduler::CheckBox3Click()
{
    if (m_switchOn) {
        LastSlotIndex = -1;
        Timer1.start();
    } else {
        Timer1.stop();
    }
}

void Scheduler::Aktiv1Click()
{
    setSwitch(!m_switchOn);
    CheckBox3Click();
}

void Scheduler::SchedulerTick()
{
    if (!m_switchOn) {
        TickBusy = false;
        Timer1.stop();
        return;
    }
    if (TickBusy)
        return;
    TickBusy = true;
    const QStringList &slots = SlotTexts();
    CurrentSlotIndex = int(slots.indexOf(SlotTextAt(m_clock().time())));
    if (LastSlotIndex == -1)
        LastSlotIndex = CurrentSlotIndex > 0 ? CurrentSlotIndex - 1 : int(slots.size()) - 1;
    if (CurrentSlotIndex == -1 || CurrentSlotIndex == LastSlotIndex || RunInProgress) {
        TickBusy = false;
        return;
    }
    RunInProgress = true;
    QStringList errors;
    {
        TickGuard guard(*this);
        errors = runDueJobs(slots[CurrentSlotIndex]);
        LastSlotIndex = CurrentSlotIndex;
    }
    for (const QString &error : std::as_const(errors))
        Q_EMIT runError(error);
}

QStringList Scheduler::runDueJobs(const QString &slotText)
{
    QStringList errors;
    const IniFile settings(m_settingsPath());
    for (const QString &section : settings.sectionNames()) {
        if (section.endsWith(SettingsNames::TimerSuffix) || section == SettingsNames::SchedulerSettings)
            continue;
        const QStringList lines = settings.sectionLines(section + SettingsNames::TimerSuffix);
        const bool due = std::any_of(lines.cbegin(), lines.cend(),
                                     [&slotText](const QString &line) { return line.right(5) == slotText; });
        if (!due)
            continue;
        try {
            m_runJob(settings, section);
        } catch (const std::exception &error) {
            errors << ErrorText(error);
        }
    }
    return errors;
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
    QList<bool> marks(SlotTexts().size(), false);
    for (qsizetype i = 0; step > 0 && i < marks.size(); i += step)
        marks[i] = true;
    return marks;
}
