// The main window wired to the scheduler and the job run: a job saved in the window and bound
// to the present slot is uploaded to a real FTP server on 127.0.0.1 when the scheduler ticks,
// and the run's protocol lines appear in the FTP log. A run goes on beneath a message box, and
// Exit, SIGTERM and SIGINT end the program within 2 s whatever the server does.
#include "app/deliveryservice.h"
#include "common/inifile.h"
#include "common/ui/userdialogs.h"
#include "engine/jobrunner.h"
#include "engine/scheduler.h"
#include "ledger/uploadledger.h"
#include "mail/mailsender.h"
#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/scriptedftpserver.h"
#include "tests/support/serverjob.h"
#include "tests/support/smtptestserver.h"
#include "ui/jobspage.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <csignal>

namespace {

constexpr int RunTimeoutMs = 30000;

constexpr int EndWithinMs = 2000;

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An active job on the scripted server, due in every slot of the day.
Job AlwaysDueJob(const ScriptedFtpServer &server, const QString &source)
{
    Job job;
    job.Title = QStringLiteral("Held");
    job.Source = source;
    job.Server = QStringLiteral("127.0.0.1");
    job.Port = server.portText();
    job.Username = QStringLiteral("tester");
    job.Password = QStringLiteral("s3cret-pw");
    job.Folder = QStringLiteral("/in");
    job.active = true;
    job.Slots = SlotTexts();
    return job;
}

} // namespace

class TestMainWindowRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedJobRunsAtItsSlot()
    {
        FtpTestServer server;
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        QVERIFY(QDir().mkpath(server.localPath(QStringLiteral("/in")))); // the target folder exists
        QTemporaryDir dir;
        const QString due = dir.filePath(QStringLiteral("due.csv"));
        const QString later = dir.filePath(QStringLiteral("later.csv"));
        WriteFile(due, "due\n");
        WriteFile(later, "later\n");
        QStringList notes;
        UserDialogs::SetResponder([&notes](const UserDialogs::Request &request) {
            notes.append(request.text);
            return true;
        });

        DeliveryService service(dir.filePath(QStringLiteral("tarvex.ini")));
        MainWindow window(service);
        const QDateTime now(QDate::currentDate(), QTime(10, 2, 30)); // in the slot 10:00
        window.setClock([now] { return now; });
        const auto edit = [&window](const char *name) { return window.findChild<QLineEdit *>(QLatin1StringView(name)); };
        auto *slotList = window.findChild<QListWidget *>(QStringLiteral("slotList"));
        auto *switchBox = window.findChild<QCheckBox *>(QStringLiteral("schedulerSwitchBox"));
        const auto *ftpLog = window.findChild<QPlainTextEdit *>(QStringLiteral("ftpLogMemo"));
        switchBox->setChecked(false);

        const auto saveJob = [&](const QString &title, const QString &source, int slot) {
            window.jobsPage().fileChosen(source);
            edit("titleEdit")->setText(title);
            edit("serverEdit")->setText(server.host());
            edit("portEdit")->setText(server.portText());
            edit("usernameEdit")->setText(server.user());
            edit("passwordEdit")->setText(server.password());
            edit("folderEdit")->setText(QStringLiteral("/in"));
            for (int index = 0; index < slotList->count(); ++index)
                slotList->item(index)->setCheckState(index == slot ? Qt::Checked : Qt::Unchecked);
            QVERIFY(window.findChild<QPushButton *>(QStringLiteral("insertButton"))->isEnabled());
            window.jobsPage().insertJob();
        };
        saveJob(QStringLiteral("Due job"), due, 120);      // 10:00
        saveJob(QStringLiteral("Later job"), later, 121);  // 10:05
        QCOMPARE(window.findChild<QTreeWidget *>(QStringLiteral("jobList"))->topLevelItemCount(), 2);
        // Saving reloads the stored switch, which is on in a new settings file.
        QVERIFY(switchBox->isChecked());
        QVERIFY(window.service().scheduler().tickTimer().isActive());

        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(server.localPath(QStringLiteral("/in/due.csv"))),
                                  qPrintable(ftpLog->toPlainText()), RunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(window.service().scheduler().LastSlotIndex == 120, RunTimeoutMs);
        QVERIFY(!window.runInProgress());
        QVERIFY(!QFile::exists(server.localPath(QStringLiteral("/in/later.csv"))));

        const QString log = ftpLog->toPlainText();
        QVERIFY(log.contains(QStringLiteral("Due job")));
        QVERIFY(log.contains(QStringLiteral("STOR")));
        QVERIFY(!log.contains(QStringLiteral("Later job")));
        QVERIFY(!log.contains(server.password()));
        QCOMPARE(notes, QStringList());

        // The first idle tick after the run takes the status line back.
        window.updateStatus();
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("statusText"))->text(), QStringLiteral("Scheduler enabled..."));
        UserDialogs::SetResponder({});
    }

    // The window mails the log of a run that failed; vsftpd's "failed" for a folder that
    // exists is a server's text, not a failure of the run, and sends nothing.
    void runVerdictDecidesTheErrorMail_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("mailed");
        QTest::newRow("upload refused") << "STOR" << QByteArray("553 Could not create file.\r\n") << true;
        QTest::newRow("existing folder on vsftpd") << "MKD" << QByteArray("550 Create directory operation failed.\r\n")
                                                   << false;
    }
    void runVerdictDecidesTheErrorMail()
    {
        QFETCH(QString, verb);
        QFETCH(QByteArray, reply);
        QFETCH(bool, mailed);
        UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
        SmtpTestServer smtp;
        QVERIFY2(smtp.port() != 0, qPrintable(smtp.errorText()));
        ScriptedFtpServer server;
        server.setReply(verb, reply);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("out/"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("sub")));
        WriteFile(folder + QStringLiteral("sub/report.csv"), "report\n");
        Job job = AlwaysDueJob(server, folder);
        job.Subfolders = true;
        const QString settingsPath = dir.filePath(QStringLiteral("tarvex.ini"));
        SettingsFile(settingsPath).SaveJob(job);
        SettingsFile(settingsPath).SaveMailSetup(MailTo(smtp));
        QStringList notes;
        UserDialogs::SetResponder([&notes](const UserDialogs::Request &request) {
            notes.append(request.text);
            return true;
        });

        DeliveryService service(settingsPath);
        MainWindow window(service);
        MailTimings quick;
        quick.helloGap = quick.sendGap = quick.quitGap = 10;
        window.service().mail().setTimings(quick);
        QSignalSpy mailBusy(&window.service().mail(), &MailSender::mailIdleChanged); // before the first tick
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains(QStringLiteral("QUIT")), RunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window.runInProgress(), RunTimeoutMs);
        QVERIFY(server.commands().contains(QStringLiteral("MKD /in/sub")));
        QCOMPARE(mailBusy.isEmpty(), !mailed); // the check came right at the run's end
        if (mailed) {
            QList<ReceivedMail> mails;
            QTRY_VERIFY_WITH_TIMEOUT(!(mails = smtp.mails()).isEmpty(), RunTimeoutMs);
            QCOMPARE(mails.first().header(QStringLiteral("Subject")), MailSender::ErrorMailSubject);
            QVERIFY(mails.first().data.contains(QStringLiteral("! Upload failed: 553 Could not create file.")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(window.service().mail().MailIdle(), RunTimeoutMs);
        QCOMPARE(smtp.mails().isEmpty(), !mailed);
        QCOMPARE(notes, QStringList());
        UserDialogs::SetResponder({});
    }

    // The real Exit path, not a replaced terminate: the application's event loop ends within
    // 2 s while the server holds back its reply to STOR.
    void exitEndsTheProgramWhileTheServerHoldsBack_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("menu") << "menu";
        QTest::newRow("tray") << "tray";
        QTest::newRow("close box") << "close box";
    }
    void exitEndsTheProgramWhileTheServerHoldsBack()
    {
        QFETCH(QString, way);
        UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
        ScriptedFtpServer server;
        server.setReply(QStringLiteral("STOR"), QByteArray());
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("held.csv"));
        WriteFile(source, "held\n");
        const QString settingsPath = dir.filePath(QStringLiteral("tarvex.ini"));
        SettingsFile(settingsPath).SaveJob(AlwaysDueJob(server, source));
        UserDialogs::SetResponder([](const UserDialogs::Request &) { return true; });
        QApplication::setQuitOnLastWindowClosed(false); // as the program has it

        DeliveryService service(settingsPath);
        MainWindow window(service);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains(QStringLiteral("STOR /in/held.csv")), RunTimeoutMs);
        QElapsedTimer timer;
        QTimer::singleShot(0, &window, [&] {
            timer.start();
            if (way == u"menu")
                window.findChild<QAction *>(QStringLiteral("exitAction"))->trigger();
            else if (way == u"tray")
                window.findChild<QAction *>(QStringLiteral("trayExitAction"))->trigger();
            else
                window.close();
        });
        QTimer guard; // ends a test whose Exit failed, without hiding the failure
        guard.setSingleShot(true);
        guard.callOnTimeout([] { QCoreApplication::exit(1); });
        guard.start(10000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY2(timer.elapsed() < EndWithinMs, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!window.service().runner().isRunning());
        QVERIFY(server.commands().contains(QStringLiteral("QUIT")));
        // The upload that was cut off is recorded as failed, so the next start sends it.
        QCOMPARE(UploadLedger::CheckUpload(QFile::encodeName(source), QStringLiteral("Held")), false);
        UserDialogs::SetResponder({});
    }

    // The built program as a child process ends within 2 s of SIGTERM, SIGINT or SIGHUP while
    // the server holds back its reply to STOR, and saves the scheduler switch as Exit does.
    // Qt's own options on the command line are Qt's.
    void terminationSignalEndsTheProgram_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringList();
        QTest::newRow("SIGINT, Qt's options") << int(SIGINT)
                                              << QStringList{"-platform", "offscreen", "-style", "fusion"};
        QTest::newRow("SIGHUP") << int(SIGHUP) << QStringList();
    }
    void terminationSignalEndsTheProgram()
    {
        QFETCH(int, signalNumber);
        QFETCH(QStringList, arguments);
        ScriptedFtpServer server;
        server.setReply(QStringLiteral("STOR"), QByteArray());
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("tarvex"));
        QVERIFY(QFile::copy(qEnvironmentVariable("TARVEX_BINARY_DIR") + QStringLiteral("/bin/tarvex"), program));
        const QString source = dir.filePath(QStringLiteral("held.csv"));
        WriteFile(source, "held\n");
        SettingsFile(dir.filePath(QStringLiteral("tarvex.ini"))).SaveJob(AlwaysDueJob(server, source));

        QProcess tarvex;
        tarvex.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (arguments.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // A home and log folder of its own: the run's log lines must not reach the user's.
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("home/state")));
        tarvex.setProcessEnvironment(environment);
        tarvex.start(program, arguments);
        QVERIFY(tarvex.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains(QStringLiteral("STOR /in/held.csv")), RunTimeoutMs);
        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(tarvex.processId()), signalNumber);
        QTRY_VERIFY_WITH_TIMEOUT(tarvex.state() == QProcess::NotRunning, EndWithinMs + 1000);
        QVERIFY2(timer.elapsed() < EndWithinMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(tarvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tarvex.exitCode(), 0);
        QVERIFY(server.commands().contains(QStringLiteral("QUIT")));
        QCOMPARE(IniFile(dir.filePath(QStringLiteral("tarvex.ini"))).readString(QStringLiteral("SchedulerSettings"),
                                                                                 QStringLiteral("active")),
                 QStringLiteral("1"));
        QVERIFY(QFile(dir.filePath(QStringLiteral("home/state/tarvex/ftp.log"))).size() > 0);
        if (tarvex.state() != QProcess::NotRunning)
            tarvex.kill();
    }

    // A message box held open during a folder run: the uploads go on beneath it and all
    // succeed. The server keeps its first 226 until the box is open, so that every file is
    // confirmed beneath the box.
    void runGoesOnBeneathAMessageBox()
    {
        constexpr int Files = 4;
        UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
        ScriptedFtpServer server;
        server.holdReplies(QStringLiteral("STOR-END"));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("out/"));
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < Files; ++i)
            WriteFile(folder + QStringLiteral("f%1.txt").arg(i), QByteArray::number(i));
        const QString settingsPath = dir.filePath(QStringLiteral("tarvex.ini"));
        SettingsFile(settingsPath).SaveJob(AlwaysDueJob(server, folder));

        DeliveryService service(settingsPath);
        MainWindow window(service);
        const auto confirmed = [&window] {
            return window.service().runner().ftpLog().lines().filter(QStringLiteral("< 226")).size();
        };
        qsizetype confirmedBeforeTheBox = -1;
        qsizetype confirmedBeneathTheBox = -1;
        UserDialogs::SetResponder([&](const UserDialogs::Request &) {
            confirmedBeforeTheBox = confirmed();
            server.releaseHeld();
            // The box stays open until every upload is confirmed, 20 s at most.
            const bool allConfirmed = QTest::qWaitFor([&] { return confirmed() == Files; }, 20000);
            confirmedBeneathTheBox = allConfirmed ? confirmed() : -1;
            return false;
        });
        QTRY_VERIFY_WITH_TIMEOUT(server.heldCount() == 1, RunTimeoutMs); // the first file has arrived
        QVERIFY(!window.askToExit()); // its question is the box; No keeps the program
        QCOMPARE(confirmedBeforeTheBox, 0);
        QCOMPARE(confirmedBeneathTheBox, Files);
        QTRY_VERIFY_WITH_TIMEOUT(!window.runInProgress(), RunTimeoutMs);
        for (int i = 0; i < Files; ++i)
            QCOMPARE(UploadLedger::CheckUpload(QFile::encodeName(folder + QStringLiteral("f%1.txt").arg(i)), QStringLiteral("Held")), true);
        UserDialogs::SetResponder({});
    }
};

QTEST_MAIN(TestMainWindowRun)
#include "tst_mainwindowrun.moc"
