/*
 * Runs two saved jobs against a local FTP server and checks that an open LedgerViewer refreshes
 * itself only when the job it shows has ended. JobRunner's runEnding signal is connected to the
 * viewer's runEnded, and the test waits for runFinished before it looks at the list. A file added
 * after the viewer was opened makes the refresh visible: one row before it, two after.
 */
#include "engine/jobrunner.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/serverjob.h"
#include "ui/ledger/ledgerviewer.h"

#include <QTreeWidget>
#include <QtTest>

#include <memory>

// The viewer refreshed by the end of a real job run against a local FTP server.
class TestLedgerViewerRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runOfShownJobRefreshesIt();

private:
    // Uses m_server, which must have been created before.
    Job job(const QString &title, const QString &source) const
    {
        return ActiveJobOn(*m_server, title, source);
    }
    static QString writeFile(const QString &path)
    {
        // The folder must already exist. As the path is returned, a failure ends the program
        // instead of using QVERIFY.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("content") != 7)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    std::unique_ptr<FtpTestServer> m_server;
};

void TestLedgerViewerRun::runOfShownJobRefreshesIt()
{
    UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
    m_server = std::make_unique<FtpTestServer>();
    // Port 0 means the server did not start, and its error text says why.
    QVERIFY2(m_server->port() != 0, qPrintable(m_server->errorText()));
    QTemporaryDir local;
    QTemporaryDir settingsDir;
    QVERIFY(local.isValid() && settingsDir.isValid());
    const QString shown = local.path() + QStringLiteral("/shown/");
    const QString other = local.path() + QStringLiteral("/other/");
    QVERIFY(QDir().mkpath(shown) && QDir().mkpath(other));
    const QString settingsPath = settingsDir.filePath(QStringLiteral("tarvex.ini"));
    SettingsFile(settingsPath).SaveJob(job(QStringLiteral("Website"), shown));
    SettingsFile(settingsPath).SaveJob(job(QStringLiteral("Other"), other));
    const QString first = writeFile(shown + QStringLiteral("first.txt"));
    writeFile(other + QStringLiteral("elsewhere.txt"));

    JobRunner runner;
    QSignalSpy finished(&runner, &JobRunner::runFinished);
    LedgerViewer log;
    connect(&runner, &JobRunner::runEnding, &log, &LedgerViewer::runEnded);
    log.showJob(shown, false, QStringLiteral("Website"));
    QCOMPARE(log.fileList()->topLevelItemCount(), 1);
    QCOMPARE(log.fileList()->topLevelItem(0)->data(0, LedgerViewer::StateIndexRole).toInt(), 2);

    // Written after the list was built, so only a refresh can bring it in.
    const QString second = writeFile(shown + QStringLiteral("second.txt"));
    QVERIFY(runner.RunJob(SettingsFile(settingsPath).LoadJob(QStringLiteral("Other"))));
    QVERIFY(finished.wait(60000));
    // Proves that the other job really copied its file; without this, an unchanged list could
    // simply mean that the run had failed.
    QVERIFY(QFile::exists(m_server->localPath(QStringLiteral("/elsewhere.txt"))));
    QCOMPARE(log.fileList()->topLevelItemCount(), 1);

    QVERIFY(runner.RunJob(SettingsFile(settingsPath).LoadJob(QStringLiteral("Website"))));
    // Waits for a further signal, not the one already received from the first run.
    QVERIFY(finished.wait(60000));
    QVERIFY(QFile::exists(m_server->localPath(QStringLiteral("/second.txt"))));
    QCOMPARE(log.fileList()->topLevelItemCount(), 2);
    for (int row = 0; row < 2; ++row) {
        QTreeWidgetItem *item = log.fileList()->topLevelItem(row);
        // Either order is accepted, since the listing order is not what is tested here.
        QVERIFY(item->text(0) == first || item->text(0) == second);
        QCOMPARE(item->data(0, LedgerViewer::StateIndexRole).toInt(), 0); // uploaded
        QVERIFY(!item->text(3).isEmpty());
    }
    // Ends the server once both runs are over. After an earlier failed check the pointer frees it
    // along with the test object.
    m_server.reset();
}

QTEST_MAIN(TestLedgerViewerRun)
#include "tst_ledgerviewerrun.moc"
