// The main window wired to the scheduler and the job run: a job saved in the window and bound
// to the present slot is uploaded to a real FTP server on 127.0.0.1 when the scheduler ticks,
// and the run's protocol lines appear in the FTP log.
#include "ftptestserver.h"
#include "jobrunner.h"
#include "scheduler.h"
#include "sendrix.h"
#include "userdialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

constexpr int RunTimeoutMs = 30000;

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestSendrixRun : public QObject {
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

        TSendrix window(dir.filePath(QStringLiteral("tarvex.ini")));
        const QDateTime now(QDate::currentDate(), QTime(10, 2, 30)); // in the slot 10:00
        window.SetClock([now] { return now; });
        window.CheckBox3->setChecked(false);

        const auto saveJob = [&](const QString &title, const QString &source, int slot) {
            window.OpenDialog1CanClose(source);
            window.Edit5->setText(title);
            window.Edit1->setText(server.host());
            window.Edit4->setText(server.portText());
            window.Edit2->setText(server.user());
            window.Edit3->setText(server.password());
            window.Edit6->setText(QStringLiteral("/in"));
            for (int index = 0; index < window.CheckListBox1->count(); ++index)
                window.CheckListBox1->item(index)->setCheckState(index == slot ? Qt::Checked : Qt::Unchecked);
            QVERIFY(window.BitBtn1->isEnabled());
            window.BitBtn1Click();
        };
        saveJob(QStringLiteral("Due job"), due, 120);      // 10:00
        saveJob(QStringLiteral("Later job"), later, 121);  // 10:05
        QCOMPARE(window.ListView1->topLevelItemCount(), 2);
        // Saving reloads the stored switch, which is on in a new settings file.
        QVERIFY(window.CheckBox3->isChecked());
        QVERIFY(window.JobScheduler().Timer1.isActive());

        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(server.localPath(QStringLiteral("/in/due.csv"))),
                                  qPrintable(window.FTPLog->toPlainText()), RunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(window.JobScheduler().LastSlotIndex == 120, RunTimeoutMs);
        QVERIFY(!window.RunInProgress());
        QVERIFY(!QFile::exists(server.localPath(QStringLiteral("/in/later.csv"))));

        const QString log = window.FTPLog->toPlainText();
        QVERIFY(log.contains(QStringLiteral("Due job")));
        QVERIFY(log.contains(QStringLiteral("STOR")));
        QVERIFY(!log.contains(QStringLiteral("Later job")));
        QVERIFY(!log.contains(server.password()));
        QCOMPARE(notes, QStringList());

        // The first idle tick after the run takes the status line back.
        window.Timer2Timer();
        QCOMPARE(window.StatusPanel1->text(), QStringLiteral("Scheduler enabled..."));
        UserDialogs::SetResponder({});
    }
};

QTEST_MAIN(TestSendrixRun)
#include "tst_sendrixrun.moc"
