// The ready installer build/bin/tarvex-setup: it starts, and it installs a tarvex that starts.

#include "common/ui/userdialogs.h"
#include "setup/setuplist.h"
#include "setup/ui/setupwindow.h"
#include "setup/ui/shellopen.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The build folder comes from the environment, so the test finds the built programs from any
// working folder.
QString ProgramPath(const char *name)
{
    return qEnvironmentVariable("TARVEX_BINARY_DIR") + QStringLiteral("/bin/") + QString::fromLatin1(name);
}

// A file that cannot be opened reads as empty. The comparison of the installed tarvex still means
// something, because initTestCase() has made sure that the built one exists.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The programs get a home and a state folder of their own below tempFolder, so that nothing they
// write reaches the invoking user's.
QProcessEnvironment Environment(const QString &tempFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The programs run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), tempFolder);
    environment.insert(QStringLiteral("HOME"), tempFolder + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), tempFolder + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), tempFolder + QStringLiteral("/config"));
    // In a build with AddressSanitizer a leak report at exit would change the exit code, which the
    // tests expect to be 0. Other builds ignore the variable.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
}

// Whether the process has its own handler for the signal (SigCgt in /proc/<pid>/status): a
// program reaches that only once it has set up its signal watcher.
bool CatchesSignal(qint64 processId, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            // The value is a hexadecimal mask in which signal n has bit n - 1. SIGHUP is 1 and
            // SIGTERM is 15, so a mask of 4001 means that both are caught.
            const qulonglong caught = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && ((caught >> (signalNumber - 1)) & 1u) != 0;
        }
    }
    return false;
}

// Starts the program, waits until it watches for signals and ends it with SIGTERM: it must
// still be running then and end cleanly through its event loop.
void VerifyStartsAndRuns(const QString &program, const QString &workingFolder, const QString &tempFolder)
{
    QProcess process;
    process.setProcessEnvironment(Environment(tempFolder));
    process.setWorkingDirectory(workingFolder);
    process.start(program, {});
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    // A program that has already ended also stops the waiting, so the next check can fail at once
    // with its error output instead of after the full 20 seconds.
    QTRY_VERIFY2_WITH_TIMEOUT(CatchesSignal(process.processId(), SIGHUP) || process.state() != QProcess::Running,
                              "no signal watcher", 20000);
    QVERIFY2(process.state() == QProcess::Running, process.readAllStandardError().constData());
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    // A process killed by an unhandled signal counts as CrashExit, so this tells a clean end
    // through the event loop from a plain kill.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// The setup list that an installer extracted into its own folder below tempFolder, if any.
QString ExtractedList(const QString &tempFolder)
{
    // The folder can appear before the list in it. Until the list exists the result is empty, and
    // callers ask again.
    for (const QFileInfo &folder : QDir(tempFolder).entryInfoList({QStringLiteral("setup-*")}, QDir::Dirs)) {
        const QString list = folder.filePath() + QStringLiteral("/Setup.~lst");
        if (QFileInfo::exists(list))
            return list;
    }
    return QString();
}

} // namespace

class TestTarvexSetup : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_installer;

private Q_SLOTS:
    void initTestCase()
    {
        // Without a built tarvex there is nothing to test and the tests are skipped. Once it is
        // built, a missing tarvex-setup is a failure.
        if (!QFileInfo(ProgramPath("tarvex")).isExecutable())
            QSKIP("build/bin/tarvex has not been built");
        m_installer = ProgramPath("tarvex-setup");
        QVERIFY2(QFileInfo(m_installer).isExecutable(), qPrintable(m_installer));
        // For the SetupWindow that installedTarvexStarts() opens in this process; the started
        // programs get theirs from Environment().
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    void installerStartsAndExtractsItsSetupList()
    {
        QProcess setup;
        setup.setProcessEnvironment(Environment(m_temp.path()));
        setup.start(m_installer, {});
        QVERIFY2(setup.waitForStarted(10000), qPrintable(setup.errorString()));
        // The list lies in the installer's own folder setup-XXXXXX in the temporary folder.
        QString list;
        // The assignment inside the condition keeps the path found by the last attempt for the
        // lines below.
        QTRY_VERIFY_WITH_TIMEOUT(!(list = ExtractedList(m_temp.path())).isEmpty(), 20000);
        QCOMPARE(setup.state(), QProcess::Running);
        // kill() sends SIGKILL, which gives the installer no chance to clean up. That is why the
        // list can still be read after it has ended.
        setup.kill();
        setup.waitForFinished(10000);

        const SetupList setupList(list);
        QVERIFY(setupList.Title().startsWith(QStringLiteral("Tarvex")));
        QCOMPARE(setupList.AutoStart(), QStringLiteral("tarvex"));
        // The expected folder is resolved here too, so the comparison holds for any user. The
        // programs folder ends with a separator.
        QCOMPARE(setupList.TargetFolder(SetupFolders::Resolve()), SetupFolders::Resolve().programs + QStringLiteral("Tarvex"));
        QDir(QFileInfo(list).path()).removeRecursively(); // a killed installer leaves it behind
    }

    // A signal ends the installer as closing it would: its folder goes with it.
    void signalEndsTheInstallerAndRemovesItsFolder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalEndsTheInstallerAndRemovesItsFolder()
    {
        QFETCH(int, signalNumber);
        // Each row has a folder of its own, so ExtractedList() cannot pick up another installer's
        // list, and the check for leftovers sees this run alone.
        QTemporaryDir temp;
        QProcess setup;
        setup.setProcessEnvironment(Environment(temp.path()));
        setup.start(m_installer, {});
        QVERIFY2(setup.waitForStarted(10000), qPrintable(setup.errorString()));
        QString list;
        QTRY_VERIFY_WITH_TIMEOUT(!(list = ExtractedList(temp.path())).isEmpty(), 20000);
        // By the time the list is there the handler must be in place. Otherwise the signal would
        // end the process at once and leave the folder behind.
        QVERIFY(CatchesSignal(setup.processId(), signalNumber));

        ::kill(pid_t(setup.processId()), signalNumber);
        QVERIFY(setup.waitForFinished(20000));
        QCOMPARE(setup.exitStatus(), QProcess::NormalExit);
        QCOMPARE(setup.exitCode(), 0);
        QVERIFY2(!QFileInfo::exists(QFileInfo(list).path()), qPrintable(list));
        // Looks for files as well as folders, hidden ones included, so a second or renamed
        // leftover would be noticed too.
        QCOMPARE(QDir(temp.path()).entryList({QStringLiteral("setup-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    void installedTarvexStarts()
    {
        QStringList messages;
        QList<QPair<QString, QString>> started;
        // Says yes to the question about the folder and keeps the texts, so the installation runs
        // through without a user.
        UserDialogs::SetResponder([&](const UserDialogs::Request &request) {
            messages << request.text;
            return true;
        });
        ShellOpen::SetHandler([&](const QUrl &target, const QString &folder) { started.append({target.toLocalFile(), folder}); });

        const QString target = m_temp.filePath(QStringLiteral("opt/Tarvex"));
        // The real installer file is opened by a window in this process and not started as a
        // program, so that the two handlers above take effect.
        SetupWindow form(m_installer);
        form.show();
        // Replaces the folder from the setup list, so that nothing is installed outside the
        // temporary folder.
        form.findChild<QLineEdit *>(QStringLiteral("targetEdit"))->setText(target);
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("installButton")), Qt::LeftButton);

        // The four files are tarvex, tarvex.hlp, release.txt and tarvex.service, each checked
        // below; the setup list is not among them.
        QCOMPARE(messages, (QStringList{QStringLiteral("The folder does not exist! Will you create the folder?"),
                                        QStringLiteral("4 files copied.")}));
        const QString installed = target + QStringLiteral("/tarvex");
        QCOMPARE(ReadAll(installed), ReadAll(ProgramPath("tarvex")));
        QVERIFY(QFileInfo(installed).isExecutable());
        QVERIFY(QFileInfo(target + QStringLiteral("/tarvex.hlp")).size() > 0);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/release.txt")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/tarvex.service")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/Setup.~lst")));
        // The autostart was recorded and not carried out, so the program is really started once,
        // at the end of the test.
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().first, installed);
        QCOMPARE(started.first().second, target + u'/');
        QVERIFY(!form.isVisible());

        // Uses the working folder that the installer asked for, so the program starts under the
        // same conditions as after a real installation.
        VerifyStartsAndRuns(installed, started.first().second, m_temp.path());
    }
};

QTEST_MAIN(TestTarvexSetup)
#include "tst_tarvexsetup.moc"
