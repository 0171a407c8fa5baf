// The main window's status line and tray: the status texts, icon and tray tip of each scheduler
// state and during a run, minimizing to the tray and back, and the tray menu with its switch.
#include "engine/jobrunner.h"
#include "engine/scheduler.h"
#include "tests/ui/mainwindowfixture.h"
#include "ui/barpopupmenu.h"
#include "ui/statusarea.h"

#include <QSystemTrayIcon>


// Drives a MainWindow from the fixture through its scheduler states and compares what the status
// line, the status icon and the tray show. The scheduler switch box and the run flag choose the
// state, updateStatus() is called by hand as the tick, and the labels are then read back by object
// name. The steps inside statusLine() build on each other, because the animation frame and the
// frozen countdown carry over from one state to the next. The tray tests go through the same
// actions and signals that a user's clicks would reach.
class TestStatusArea : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each test function and again for each data row, so the "de" row
    // gets its own setup after the "en" row has left the switch off.
    void init() { setUpWindowTest(); }
    void cleanup() { tearDownWindowTest(); }

    void statusLine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("onPanel");
        QTest::addColumn<QString>("onTip");
        QTest::addColumn<QString>("offPanel");
        QTest::addColumn<QString>("offTip");
        QTest::addColumn<QString>("runTip");
        QTest::addColumn<QString>("connectingPanel");
        QTest::newRow("en") << "en" << "Scheduler enabled..." << "Tarvex (Enabled)" << "Scheduler disabled"
                            << "Tarvex (Disabled)" << "Tarvex (uploading...)" << "connecting: 127.0.0.1 as tester";
        QTest::newRow("de") << "de" << "Scheduler aktiviert..." << "Tarvex (Aktiviert)" << "Scheduler inaktiv"
                            << "Tarvex (Inaktiv)" << "Tarvex (Upload läuft...)" << "verbinde zu: 127.0.0.1 als tester";
    }
    void statusLine()
    {
        QFETCH(QString, language);
        UseLanguage(language);
        MainWindow &w = window();
        box("schedulerSwitchBox")->setChecked(true);
        // Frame 2 fixes the outcome of the next tick: the enabled pictures start at index 6, so
        // picture 6 + 2 = 8 is shown and the frame moves on to 3.
        w.statusArea().setAnimationFrame(2);
        w.updateStatus();
        // QTEST compares with the named column of the current row, which is why the text columns
        // have no QFETCH.
        QTEST(label("statusText")->text(), "onPanel");
        QTEST(label("statusIcon")->toolTip(), "onTip");
        QTEST(child<QSystemTrayIcon>(QStringLiteral("trayIcon"))->toolTip(), "onTip");
        QVERIFY(label("hostText")->isHidden());
        QCOMPARE(w.statusArea().animationFrame(), 3);
        // Copies of a QPixmap share their cache key, so equal keys mean that the label holds this
        // very picture and not one that merely looks alike.
        QCOMPARE(label("statusIcon")->pixmap().cacheKey(), w.statusArea().animationPictures().at(8).cacheKey());

        box("schedulerSwitchBox")->setChecked(false);
        // The timer and the menu action must follow the switch at once, before any tick refreshes
        // the texts.
        QVERIFY(!w.service().scheduler().tickTimer().isActive());
        QVERIFY(!action("schedulerAction")->isChecked());
        w.updateStatus();
        QTEST(label("statusText")->text(), "offPanel");
        QTEST(label("statusIcon")->toolTip(), "offTip");
        QCOMPARE(w.statusArea().animationFrame(), 3); // the stop sign does not animate
        QCOMPARE(label("statusIcon")->pixmap().cacheKey(), w.statusArea().animationPictures().at(5).cacheKey());

        // During a run the countdown stands still and the run owns the panels.
        const QString countdown = label("countdownLabel")->text();
        // Setting the flag directly puts the window into its run state without starting a job. It
        // has to be cleared again below before a tick counts as idle.
        w.service().scheduler().RunInProgress = true;
        w.statusArea().showRunStatus(
            RunStatus{RunStatus::Activity::Connecting, QStringLiteral("127.0.0.1"), QStringLiteral("tester"), {}});
        // While connecting, server and user share one panel, so the host panel stays hidden. It
        // appears once a file is being sent.
        QTEST(label("statusText")->text(), "connectingPanel");
        QVERIFY(label("hostText")->isHidden());
        w.statusArea().showRunStatus(
            RunStatus{RunStatus::Activity::Sending, QStringLiteral("ftp.example.org"), {}, QStringLiteral("/data/report.csv")});
        // Moving the clock by a minute gives the countdown a reason to change. Without this step
        // an unchanged label would not prove that the run holds it still.
        m_now = m_now.addSecs(60);
        w.updateStatus();
        QTEST(label("statusIcon")->toolTip(), "runTip");
        QTEST(child<QSystemTrayIcon>(QStringLiteral("trayIcon"))->toolTip(), "runTip");
        QCOMPARE(label("countdownLabel")->text(), countdown);
        QCOMPARE(label("statusText")->text(), QStringLiteral("/data/report.csv"));
        QCOMPARE(label("hostText")->text(), QStringLiteral("ftp.example.org"));
        QVERIFY(!label("hostText")->isHidden());
        // The frame is still 3 because the stop sign left it alone, and the upload pictures start
        // at index 0, so picture 3 is due.
        QCOMPARE(label("statusIcon")->pixmap().cacheKey(), w.statusArea().animationPictures().at(3).cacheKey());

        // The first idle tick takes the panels back.
        w.service().scheduler().RunInProgress = false;
        w.updateStatus();
        // The switch has been off since before the run, so the idle text is the disabled one.
        QTEST(label("statusText")->text(), "offPanel");
        QVERIFY(label("hostText")->text().isEmpty());
        QVERIFY(label("hostText")->isHidden());
        QVERIFY(label("countdownLabel")->text() != countdown);
    }

    void trayMinimizeAndRestore()
    {
        MainWindow &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.statusArea().minimizeToTray();
        QVERIFY(w.statusArea().inTray());
        QVERIFY(w.isHidden());
        QVERIFY(action("restoreAction")->isEnabled());
        action("restoreAction")->trigger();
        QVERIFY(!w.statusArea().inTray());
        QVERIFY(w.isVisible());
        QVERIFY(!action("restoreAction")->isEnabled());

        w.statusArea().minimizeToTray();
        // Emitting the signal stands in for a click on the tray icon, which a test cannot perform
        // portably.
        Q_EMIT child<QSystemTrayIcon>(QStringLiteral("trayIcon"))->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(!w.statusArea().inTray());
    }

    void trayMenu()
    {
        MainWindow &w = window();
        QCOMPARE(child<BarPopupMenu>(QStringLiteral("trayMenu"))->barCaption(), QStringLiteral("Tarvex"));
        QStringList entries;
        // Texts are compared with their ampersands, so a changed keyboard mnemonic fails the test
        // as well as a changed order.
        for (const QAction *entry : child<BarPopupMenu>(QStringLiteral("trayMenu"))->actions())
            entries.append(entry->isSeparator() ? QStringLiteral("-") : entry->text());
        QCOMPARE(entries, (QStringList{"-", "&Options", "-", "En&abled", "-", "&Help", "&Info", "-", "&Exit"}));
        QVERIFY(!action("restoreAction")->icon().isNull());
        QVERIFY(!action("trayExitAction")->icon().isNull());

        // The tray entry flips the scheduler switch and shows it as a check mark.
        QVERIFY(box("schedulerSwitchBox")->isChecked());
        action("schedulerAction")->trigger();
        QVERIFY(!box("schedulerSwitchBox")->isChecked());
        QVERIFY(!action("schedulerAction")->isChecked());
        // Checking the timer shows that the menu entry reaches the scheduler itself and not just
        // the two check marks.
        QVERIFY(!w.service().scheduler().tickTimer().isActive());
        action("schedulerAction")->trigger();
        QVERIFY(box("schedulerSwitchBox")->isChecked());
        QVERIFY(action("schedulerAction")->isChecked());
        QVERIFY(w.service().scheduler().tickTimer().isActive());
    }
};

QTEST_MAIN(TestStatusArea)
#include "tst_statusarea.moc"
