/*
 * Drives a Scheduler with a hand-set clock and a throwaway settings file, and checks which jobs it
 * starts in which five-minute slot of the day. makeScheduler() gives it a runner that records job
 * titles in m_runs and reports the end of each run from the event loop; bindJob() writes the
 * schedule it reads. tickAt() sets the clock, does one tick, waits until RunInProgress is cleared
 * and returns what ran. Slots are numbered from midnight, so 10:00 is 120 and 23:55 is 287. The
 * fixture's members are shared by the tests, so init() resets file, records, hook and clock before
 * each one.
 */
#include "common/inifile.h"
#include "engine/scheduler.h"
#include "settings/settingsfile.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

class TestScheduler : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_settingsPath;
    // The scheduler's clock reads this at each call, so assigning to it moves the time for a
    // scheduler that already exists, even in the middle of a run.
    QDateTime m_now;
    QStringList m_runs;
    std::function<void(const QString &)> m_duringRun; // what a run does besides being recorded
    Scheduler *m_scheduler = nullptr;                  // the one made last

    // A scheduler whose job runs are recorded; each run ends from the event loop, as real
    // runs do.
    std::unique_ptr<Scheduler> makeScheduler()
    {
        // The runner uses m_scheduler when it is called, not when it is created, because the
        // scheduler is still under construction here. The pointer is set right after, before a
        // tick can call the runner. It does not own the scheduler, so the test must keep the
        // returned unique_ptr alive while runs are pending.
        auto scheduler = std::make_unique<Scheduler>([this](const Job &job) {
            m_runs << job.Title;
            if (m_duringRun)
                m_duringRun(job.Title);
            // The zero timer lets the runner return true before jobRunEnded() arrives. With the
            // scheduler as context object, the call is dropped if the scheduler is destroyed
            // first.
            QTimer::singleShot(0, m_scheduler, [this] { m_scheduler->jobRunEnded(); });
            return true;
        });
        m_scheduler = scheduler.get();
        scheduler->setClock([this] { return m_now; });
        scheduler->setSettingsPathProvider([this] { return m_settingsPath; });
        return scheduler;
    }
    // Writes two sections: the job itself with active=1, and "<job> - Timer" with one key per
    // slot. Beta with three slots gets Time-1 to Time-3. The order of the calls sets the order in
    // the file, which is the order the runs are expected in. The parameter name slots compiles
    // only with Qt's keyword macros switched off, which is also why the classes here say Q_SLOTS.
    void bindJob(const QString &jobName, const QStringList &slots)
    {
        IniFile settings(m_settingsPath);
        settings.writeString(jobName, QStringLiteral("active"), QStringLiteral("1"));
        for (int i = 0; i < slots.size(); ++i)
            settings.writeString(jobName + QStringLiteral(" - Timer"), QStringLiteral("Time-%1").arg(i + 1), slots[i]);
    }
    // Second 30 puts the clock inside the minute, so no test depends on hitting a full minute. The
    // date is fixed: a test that goes from 23:57 to 0:01 stays on the same day and in fact moves
    // the clock back.
    void setTime(int hour, int minute, int second = 30)
    {
        m_now = QDateTime(QDate(2024, 5, 17), QTime(hour, minute, second));
    }
    // One tick, and the runs it started to their end.
    static void tick(Scheduler &scheduler)
    {
        scheduler.SchedulerTick();
        // Waits up to 5 s while events are processed, since the runs end from the event loop. A
        // timeout only warns here; the caller's comparison of the runs decides the test.
        if (!QTest::qWaitFor([&scheduler] { return !scheduler.RunInProgress; }, 5000))
            qWarning("the runs of the tick did not end");
    }
    QStringList tickAt(Scheduler &scheduler, int hour, int minute)
    {
        // Cleared first, so the returned list holds the runs of this tick alone.
        m_runs.clear();
        setTime(hour, minute);
        tick(scheduler);
        return m_runs;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Without the removal, jobs
    // bound by an earlier test would still be in the settings file and would run too.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_settingsPath = m_dir.filePath(QStringLiteral("tarvex.ini"));
        QFile::remove(m_settingsPath);
        m_runs.clear();
        m_duringRun = nullptr;
        setTime(10, 0);
    }

    void newSlotRunsBoundJobsOnceInFileOrder()
    {
        bindJob(QStringLiteral("Beta"), {"09:55", "10:00", "10:05"});
        bindJob(QStringLiteral("Alpha"), {"10:00"});
        bindJob(QStringLiteral("Gamma"), {"10:05"});
        IniFile settings(m_settingsPath);
        // None of the three sections written here has a Timer section beside it, so none of them
        // may turn up among the runs, although two of them say active=1.
        settings.writeString(QStringLiteral("NoSchedule"), QStringLiteral("active"), QStringLiteral("1"));
        settings.writeString(QStringLiteral("SchedulerSettings"), QStringLiteral("active"), QStringLiteral("1"));
        settings.writeString(QStringLiteral("MailSettings"), QStringLiteral("enabled"), QStringLiteral("1"));
        auto scheduler = makeScheduler();
        scheduler->setSwitch(true);

        QCOMPARE(tickAt(*scheduler, 10, 0), (QStringList{"Beta", "Alpha"}));
        // Ten hours of twelve slots each give 120. 10:04 still falls into slot 120 and starts
        // nothing; 10:05 begins slot 121.
        QCOMPARE(scheduler->CurrentSlotIndex, 120);
        QCOMPARE(scheduler->LastSlotIndex, 120);
        QCOMPARE(tickAt(*scheduler, 10, 4), QStringList());
        QCOMPARE(tickAt(*scheduler, 10, 5), (QStringList{"Beta", "Gamma"}));
        QCOMPARE(tickAt(*scheduler, 10, 9), QStringList());
        QVERIFY(!scheduler->TickBusy && !scheduler->RunInProgress);
    }

    void switchingOnRunsThePresentSlotAtOnce()
    {
        bindJob(QStringLiteral("Job"), {"10:00"});
        auto scheduler = makeScheduler();
        // The switch is still off, so the tick must pass without a run even though 10:03 lies in
        // the job's slot.
        QCOMPARE(tickAt(*scheduler, 10, 3), QStringList());
        QVERIFY(!scheduler->tickTimer().isActive());
        scheduler->setSwitch(true);
        QCOMPARE(tickAt(*scheduler, 10, 3), QStringList{"Job"});
        QCOMPARE(tickAt(*scheduler, 10, 4), QStringList());
        // Switching on sets LastSlotIndex to -1, which makes the present slot count as new. Off
        // and on again within one slot therefore runs the job a second time.
        scheduler->setSwitch(false);
        scheduler->setSwitch(true);
        QCOMPARE(tickAt(*scheduler, 10, 4), QStringList{"Job"});
    }

    void midnightNeedsNoSpecialCase()
    {
        bindJob(QStringLiteral("Night"), {"00:00", "23:55"});
        auto scheduler = makeScheduler();
        scheduler->setSwitch(true);
        // 23:57 is slot 287 and 0:01 is slot 0. A slot is new when its index differs from the last
        // one, not when it is greater, so the step from 287 down to 0 needs no handling of its
        // own.
        QCOMPARE(tickAt(*scheduler, 23, 57), QStringList{"Night"});
        QCOMPARE(tickAt(*scheduler, 0, 1), QStringList{"Night"});
        QCOMPARE(scheduler->LastSlotIndex, 0);
        scheduler->setSwitch(false);
        scheduler->setSwitch(true);
        QCOMPARE(tickAt(*scheduler, 0, 2), QStringList{"Night"});
    }

    void longRunSkipsTheSlotsItOutlasted()
    {
        bindJob(QStringLiteral("Slow"), {"10:00"});
        bindJob(QStringLiteral("Later"), {"10:05", "10:10"});
        auto scheduler = makeScheduler();
        scheduler->setSwitch(true);
        // The run itself moves the clock from 10:00 to 10:12, as a run of twelve minutes would. No
        // tick ever sees slot 121, so the 10:05 entry is lost and "Later" runs once, for slot 122,
        // which begins at 10:10.
        m_duringRun = [this](const QString &) { setTime(10, 12); };
        QCOMPARE(tickAt(*scheduler, 10, 0), QStringList{"Slow"});
        m_duringRun = nullptr;
        // Cleared by hand because tickAt() would also set the clock, which has to stay where the
        // run left it.
        m_runs.clear();
        tick(*scheduler); // the clock now says 10:12
        QCOMPARE(m_runs, QStringList{"Later"});
        QCOMPARE(scheduler->LastSlotIndex, 122);
    }

    void clockSetBackRunsAnEarlierSlotAgain()
    {
        bindJob(QStringLiteral("Job"), {"10:00"});
        auto scheduler = makeScheduler();
        scheduler->setSwitch(true);
        QCOMPARE(tickAt(*scheduler, 10, 0), QStringList{"Job"});
        // This tick starts nothing but makes 121 the last slot. Going back to 10:01 then gives
        // 120, which differs from it, so the job runs again.
        QCOMPARE(tickAt(*scheduler, 10, 5), QStringList());
        QCOMPARE(tickAt(*scheduler, 10, 1), QStringList{"Job"});
    }

    void nestedTicksDuringARunDoNothing()
    {
        bindJob(QStringLiteral("A"), {"10:00"});
        bindJob(QStringLiteral("B"), {"10:00"});
        auto scheduler = makeScheduler();
        scheduler->setSwitch(true);
        // The hook holds local variables by reference and is valid only within this test; init()
        // clears it for the next. A QVERIFY that fails in here leaves only the hook, not the test
        // function, but still marks the test as failed.
        m_duringRun = [&](const QString &jobName) {
            QVERIFY(scheduler->RunInProgress);
            scheduler->SchedulerTick(); // TickBusy keeps it out
            if (jobName == u"A") {
                scheduler->setSwitch(false);
                scheduler->SchedulerTick(); // switched off: clears TickBusy, stops the timer
                QVERIFY(!scheduler->TickBusy);
                QVERIFY(!scheduler->tickTimer().isActive());
                scheduler->setSwitch(true);
                scheduler->SchedulerTick(); // gets past TickBusy, RunInProgress stops it
                QVERIFY(scheduler->RunInProgress);
            }
        };
        QCOMPARE(tickAt(*scheduler, 10, 0), (QStringList{"A", "B"}));
        QVERIFY(!scheduler->TickBusy && !scheduler->RunInProgress);
        // Switching off and on during A set LastSlotIndex back to -1. The slot must still end
        // marked as 120, or the tick at 10:01 would run both jobs again.
        QCOMPARE(scheduler->LastSlotIndex, 120);
        QCOMPARE(tickAt(*scheduler, 10, 1), QStringList());
    }

    // A job whose run does not start (the runner refuses it) leaves no guard set, and the
    // slot goes on with the next job.
    void anUnstartedJobLeavesNoGuardSetAndTheSlotGoesOn()
    {
        bindJob(QStringLiteral("Refused"), {"10:00"});
        bindJob(QStringLiteral("Fine"), {"10:00"});
        QStringList started;
        // The runner may refer to the scheduler that is being constructed with it, because it is
        // first called by a tick. For "Refused" it returns false and never calls jobRunEnded(), so
        // the scheduler has to clear RunInProgress by itself.
        Scheduler scheduler([&started, &scheduler](const Job &job) {
            if (job.Title == u"Refused")
                return false;
            started << job.Title;
            QTimer::singleShot(0, &scheduler, [&scheduler] { scheduler.jobRunEnded(); });
            return true;
        });
        scheduler.setClock([this] { return m_now; });
        scheduler.setSettingsPathProvider([this] { return m_settingsPath; });
        scheduler.setSwitch(true);
        tick(scheduler);
        QCOMPARE(started, QStringList{"Fine"});
        QVERIFY(!scheduler.TickBusy && !scheduler.RunInProgress);
        QCOMPARE(scheduler.LastSlotIndex, 120);
        setTime(10, 5);
        tick(scheduler);
        // The list is not cleared between the two ticks, so a single "Fine" shows that the slot at
        // 10:05 added nothing.
        QCOMPARE(started, QStringList{"Fine"});
    }

    void stoppedRunsLeaveTheRestOfTheSlotUnstarted()
    {
        bindJob(QStringLiteral("First"), {"10:00"});
        bindJob(QStringLiteral("Second"), {"10:00"});
        auto scheduler = makeScheduler();
        scheduler->setSwitch(true);
        // stopRuns() is called while "First" is only starting; its jobRunEnded() still arrives
        // afterwards from the event loop and must not start "Second". The timer started by
        // setSwitch(true) has to be stopped as well.
        m_duringRun = [&](const QString &) { scheduler->stopRuns(); };
        QCOMPARE(tickAt(*scheduler, 10, 0), QStringList{"First"});
        QVERIFY(!scheduler->tickTimer().isActive());
        QVERIFY(!scheduler->RunInProgress);
    }

    void scheduleLinesCountByTheirLastFiveCharacters()
    {
        IniFile settings(m_settingsPath);
        settings.writeString(QStringLiteral("Old"), QStringLiteral("active"), QStringLiteral("1"));
        // The key is not one of the Time keys and the value begins with a date, but its last five
        // characters are 10:00, and that is enough. "Odd" names 10:01, which lies within the slot
        // but is not its start, so it never matches.
        settings.writeString(QStringLiteral("Old - Timer"), QStringLiteral("LastRun"), QStringLiteral("17.05.2024 10:00"));
        settings.writeString(QStringLiteral("Odd"), QStringLiteral("active"), QStringLiteral("1"));
        settings.writeString(QStringLiteral("Odd - Timer"), QStringLiteral("Time-1"), QStringLiteral("10:01"));
        auto scheduler = makeScheduler();
        scheduler->setSwitch(true);
        QCOMPARE(tickAt(*scheduler, 10, 0), QStringList{"Old"});
    }

    void missingSettingsFileMarksTheSlotHandled()
    {
        auto scheduler = makeScheduler();
        scheduler->setSwitch(true);
        QCOMPARE(tickAt(*scheduler, 10, 0), QStringList());
        // With no file there is nothing to run, yet the slot is marked, so later ticks in it have
        // nothing left to do. Looking for the settings must not create the file either.
        QCOMPARE(scheduler->LastSlotIndex, 120);
        QVERIFY(!QFile::exists(m_settingsPath));
    }

    void switchDrivesTheTimerAndReportsItsState()
    {
        auto scheduler = makeScheduler();
        QSignalSpy changes(scheduler.get(), &Scheduler::switchChanged);
        QCOMPARE(scheduler->tickTimer().interval(), 500);
        // Any value other than -1 will do; it shows that switching on resets the index.
        scheduler->LastSlotIndex = 7;
        scheduler->setSwitch(true);
        QVERIFY(scheduler->tickTimer().isActive());
        QCOMPARE(scheduler->LastSlotIndex, -1);
        // Switching on twice is no change, so the signal count stays at 1. The two toggles that
        // follow, off and on, bring it to 3.
        scheduler->setSwitch(true);
        QCOMPARE(changes.count(), 1);
        scheduler->toggleSwitch();
        QVERIFY(!scheduler->switchOn());
        QVERIFY(!scheduler->tickTimer().isActive());
        scheduler->toggleSwitch();
        QVERIFY(scheduler->switchOn() && scheduler->tickTimer().isActive());
        QCOMPARE(changes.count(), 3);
        QCOMPARE(changes.last().first().toBool(), true);
    }

    void timerTicksRunTheScheduler()
    {
        bindJob(QStringLiteral("Job"), {"10:00"});
        auto scheduler = makeScheduler();
        // Shortens the interval from 500 ms so that the test is quick. No tick is called by hand
        // here: QTRY_COMPARE runs the event loop, and the timer alone has to start the job.
        scheduler->tickTimer().setInterval(10);
        scheduler->setSwitch(true);
        QTRY_COMPARE(m_runs, QStringList{"Job"});
    }

    // The step counts five-minute slots, so a day of 288 slots gets 288 / step marks: step 9 is 45
    // minutes and marks 32 slots, the last at 23:15. Step 0 marks none.
    void presets_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("marked");
        QTest::addColumn<QStringList>("someMarked");
        QTest::newRow("none") << 0 << 0 << QStringList();
        QTest::newRow("5 minutes") << 1 << 288 << QStringList{"00:00", "00:05", "23:55"};
        QTest::newRow("10 minutes") << 2 << 144 << QStringList{"00:00", "00:10", "23:50"};
        QTest::newRow("15 minutes") << 3 << 96 << QStringList{"00:00", "00:15", "23:45"};
        QTest::newRow("30 minutes") << 6 << 48 << QStringList{"00:30", "23:30"};
        QTest::newRow("45 minutes") << 9 << 32 << QStringList{"00:00", "00:45", "01:30", "23:15"};
        QTest::newRow("60 minutes") << 12 << 24 << QStringList{"00:00", "01:00", "23:00"};
    }
    void presets()
    {
        QFETCH(int, step);
        QFETCH(int, marked);
        QFETCH(QStringList, someMarked);
        const QList<bool> marks = PresetMarks(step);
        QCOMPARE(marks.size(), 288);
        QCOMPARE(int(marks.count(true)), marked);
        // The samples must be real slot starts: for any other text indexOf() gives -1, which is no
        // valid index into the marks.
        for (const QString &slot : someMarked)
            QVERIFY2(marks[SlotTexts().indexOf(slot)], qPrintable(slot));
        const auto &presets = SchedulePresets();
        // Ties the table to the list of presets, so a step that is no longer offered there fails
        // its row.
        QVERIFY(std::any_of(presets.begin(), presets.end(), [step](const SchedulePreset &p) { return p.step == step; }));
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
