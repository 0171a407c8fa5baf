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

namespace {

QString ProgramPath(const char *name)
{
    return qEnvironmentVariable("TARVEX_BINARY_DIR") + QStringLiteral("/bin/") + QString::fromLatin1(name);
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProcessEnvironment Environment(const QString &tempFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), tempFolder);
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
}

// Starts the program and checks that it is still running after a while; then ends it.
void VerifyStartsAndRuns(const QString &program, const QString &workingFolder, const QString &tempFolder)
{
    QProcess process;
    process.setProcessEnvironment(Environment(tempFolder));
    process.setWorkingDirectory(workingFolder);
    process.start(program, {});
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    QVERIFY2(!process.waitForFinished(3000), process.readAllStandardError().constData());
    process.kill();
    process.waitForFinished(10000);
}

// The setup list that an installer extracted into its own folder below tempFolder, if any.
QString ExtractedList(const QString &tempFolder)
{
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
        if (!QFileInfo(ProgramPath("tarvex")).isExecutable())
            QSKIP("build/bin/tarvex has not been built");
        m_installer = ProgramPath("tarvex-setup");
        QVERIFY2(QFileInfo(m_installer).isExecutable(), qPrintable(m_installer));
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
        QTRY_VERIFY_WITH_TIMEOUT(!(list = ExtractedList(m_temp.path())).isEmpty(), 20000);
        QCOMPARE(setup.state(), QProcess::Running);
        setup.kill();
        setup.waitForFinished(10000);

        const SetupList setupList(list);
        QVERIFY(setupList.Title().startsWith(QStringLiteral("Tarvex")));
        QCOMPARE(setupList.AutoStart(), QStringLiteral("tarvex"));
        QCOMPARE(setupList.TargetFolder(SetupFolders::Resolve()), SetupFolders::Resolve().programs + QStringLiteral("Tarvex"));
        QDir(QFileInfo(list).path()).removeRecursively(); // a killed installer leaves it behind
    }

    void installedTarvexStarts()
    {
        QStringList messages;
        QList<QPair<QString, QString>> started;
        UserDialogs::SetResponder([&](const UserDialogs::Request &request) {
            messages << request.text;
            return true;
        });
        ShellOpen::SetHandler([&](const QUrl &target, const QString &folder) { started.append({target.toLocalFile(), folder}); });

        const QString target = m_temp.filePath(QStringLiteral("opt/Tarvex"));
        SetupWindow form(m_installer);
        form.show();
        form.findChild<QLineEdit *>(QStringLiteral("targetEdit"))->setText(target);
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("installButton")), Qt::LeftButton);

        QCOMPARE(messages, (QStringList{QStringLiteral("The folder does not exist! Will you create the folder?"),
                                        QStringLiteral("4 files copied.")}));
        const QString installed = target + QStringLiteral("/tarvex");
        QCOMPARE(ReadAll(installed), ReadAll(ProgramPath("tarvex")));
        QVERIFY(QFileInfo(installed).isExecutable());
        QVERIFY(QFileInfo(target + QStringLiteral("/tarvex.hlp")).size() > 0);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/release.txt")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/tarvex.service")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/Setup.~lst")));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().first, installed);
        QCOMPARE(started.first().second, target + u'/');
        QVERIFY(!form.isVisible());

        VerifyStartsAndRuns(installed, started.first().second, m_temp.path());
    }
};

QTEST_MAIN(TestTarvexSetup)
#include "tst_tarvexsetup.moc"
