// The delivery service without a window: the settings load and the end of its work.
#include "app/deliveryservice.h"
#include "settings/settingsfile.h"
#include "tests/support/unprivileged.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestDeliveryService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A settings file that refuses writes still loads whole; its refusal is reported once.
    void readOnlyLoadReportsOneRefusal()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tarvex.ini"));
        Job job;
        job.Title = QStringLiteral("Gone");
        job.Source = dir.filePath(QStringLiteral("gone.csv"));
        job.Server = QStringLiteral("ftp.example.org");
        job.active = true;
        SettingsFile settings(path);
        settings.SaveJob(job);
        settings.SaveSchedulerSwitch(false);
        MailSetup mail;
        mail.Host = QStringLiteral("mail.example.org");
        settings.SaveMailSetup(mail);

        DeliveryService service(path);
        SettingsLoad load;
        {
            ReadOnlyFolder readOnly(dir.path());
            load = service.loadSettings();
        }
        QCOMPARE(load.jobs.size(), 1);
        QCOMPARE(load.jobs.first().State, JobState::SourceMissing);
        QVERIFY(!load.schedulerOn);
        QVERIFY(!load.globalScheduleRetired);
        QCOMPARE(load.error, QStringLiteral("In %1 kann nicht geschrieben werden").arg(path));
        QVERIFY(SettingsFile(path).LoadJob(job.Title).active);

        // Writable again, the next load marks the job inactive and reports nothing.
        QVERIFY(service.loadSettings().error.isEmpty());
        QVERIFY(!SettingsFile(path).LoadJob(job.Title).active);
    }

    // Without a run under way the end comes at once, and nothing starts after it.
    void endWithoutARunIsImmediate()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("report.csv"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a;b\n") == 4);
        file.close();
        DeliveryService service(dir.filePath(QStringLiteral("tarvex.ini")));
        service.switchScheduler(true);
        QVERIFY(service.scheduler().tickTimer().isActive());
        QSignalSpy ended(&service, &DeliveryService::ended);
        service.end();
        QCOMPARE(ended.size(), 1);
        QVERIFY(!service.scheduler().tickTimer().isActive());
        service.end();
        QCOMPARE(ended.size(), 1);

        Job job;
        job.Title = QStringLiteral("Late");
        job.Source = source;
        job.Server = QStringLiteral("127.0.0.1");
        job.active = true;
        QSignalSpy started(&service, &DeliveryService::jobStarted);
        QVERIFY(!service.runJob(job));
        service.switchScheduler(false);
        service.restartScheduler(true);
        QVERIFY(!service.scheduler().tickTimer().isActive());
        QCOMPARE(started.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDeliveryService)
#include "tst_deliveryservice.moc"
