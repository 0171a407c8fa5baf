/*
 * Drives the installer window against small installer files made on the spot, and checks what it
 * shows, what it asks and what it leaves on disk. A typical test builds an installer with
 * Installer(), opens it with Form(), clicks with Install() and compares the target folder with the
 * recorded boxes and opened targets. initTestCase() puts recorders in place of the message boxes
 * and the desktop's opener, so no box waits for a user and no program starts. init() empties those
 * records before each test, so the counts in a test are its own.
 */
#include "common/scramble.h"
#include "common/ui/aboutbox.h"
#include "common/ui/clicklabel.h"
#include "common/ui/userdialogs.h"
#include "setup/installflow.h"
#include "setup/ui/setupwindow.h"
#include "setup/ui/shellopen.h"
#include "tests/setup/payloadfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// Packed as tarvex by default. Its installed copy is expected to be executable, while that of Help
// is not.
const QByteArray Script = "#!/bin/sh\necho started\n";
const QByteArray Help = "<html>help</html>";

// One call of the ShellOpen handler. The autostart tests check both parts, since a program must
// also start in the right folder.
struct Opened {
    QUrl target;
    QString workingFolder;
};

} // namespace

class TestSetupWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp; // the installer's temporary folder
    // Installers and target folders live here, apart from m_temp, so that a target is not mixed up
    // with the window's work folder.
    QTemporaryDir m_dir;
    // Numbers the installer files: setup1, setup2 and so on. It keeps counting across tests, so no
    // installer overwrites an earlier one.
    int m_installers = 0;
    // What the responder returns for a box: true plays Yes, false plays No. It is read when the
    // box appears, so a test sets it before the click.
    bool m_answer = true;
    // The boxes in the order they appeared, including those raised while the window was being
    // built.
    QList<UserDialogs::Request> m_requests;
    QList<Opened> m_opened;

    // The usual setup list. Its autostart name matches the tarvex entry that Installer() packs by
    // default; tests change single fields of the copy they get.
    static SetupListSettings Settings(const QString &target)
    {
        SetupListSettings settings;
        settings.path = target;
        settings.title = QStringLiteral("Tarvex Setup");
        settings.autoStart = QStringLiteral("tarvex");
        return settings;
    }

    // Writes an installer with the scrambled setup list as first entry and the given files behind
    // it. The default makes three entries, of which the window reports two as copied, because the
    // list itself is not installed.
    QString Installer(const SetupListSettings &settings,
                      std::vector<PayloadItem> files = {{"tarvex", Script, {}}, {"tarvex.hlp", Help, {}}})
    {
        std::vector<PayloadItem> items{{"Setup.~lst", SetupListText(settings, SetupScrambleKey()), {}}};
        items.insert(items.end(), files.begin(), files.end());
        return WriteInstaller(m_dir.filePath(QStringLiteral("setup%1").arg(++m_installers)), items);
    }

    // Shows the window as well, since the tests check visibility and click into it. Whatever the
    // constructor reports is already in m_requests on return, and the window lives until the
    // caller's pointer goes.
    std::unique_ptr<SetupWindow> Form(const QString &installer)
    {
        auto form = std::make_unique<SetupWindow>(installer);
        form->show();
        return form;
    }

    QString Target(const QString &name)
    {
        return m_dir.filePath(name);
    }

    // WorkFolder() ends with a separator, so the name is appended directly. Tests take this path
    // while the window is open and look at it again after closing.
    static QString ListPath(const SetupWindow &form)
    {
        return form.WorkFolder() + QStringLiteral("Setup.~lst");
    }

    // The recorded texts alone, so that a test can compare the whole sequence of boxes in one step
    // and notice an extra one.
    QStringList Texts() const
    {
        QStringList texts;
        for (const UserDialogs::Request &request : m_requests)
            texts << request.text;
        return texts;
    }

    // Looks a control up by type and object name. It returns a value, so QVERIFY cannot be used
    // here; a wrong name ends the whole program with a message instead of going on with a null
    // pointer.
    template <typename Control>
    static Control *Child(const QWidget &form, const char *name)
    {
        auto *control = form.findChild<Control *>(QString::fromLatin1(name));
        if (!control)
            qFatal("no control %s", name);
        return control;
    }

    // A disabled button ignores a mouse click, so the state is checked first to tell that case
    // apart. The responder answers boxes during the click, so the installation has ended when this
    // returns.
    static void Install(SetupWindow &form)
    {
        QVERIFY(Child<QPushButton>(form, "installButton")->isEnabled());
        QTest::mouseClick(Child<QPushButton>(form, "installButton"), Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid() && m_dir.isValid());
        // Has to come before the first window: its work folder setup-XXXXXX is made below this
        // path.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        // Answers at once in place of a real box. Without it the click in Install() would wait for
        // a user.
        UserDialogs::SetResponder([this](const UserDialogs::Request &request) {
            m_requests << request;
            return m_answer;
        });
        ShellOpen::SetHandler([this](const QUrl &target, const QString &folder) { m_opened << Opened{target, folder}; });
    }

    // Runs before each test function and each data row. m_installers is left alone on purpose of
    // unique file names.
    void init()
    {
        m_answer = true;
        m_requests.clear();
        m_opened.clear();
    }

    void startShowsTheSetupList()
    {
        // Starts from the usual list and adds a text and the compression flag, which bring the
        // info text and the UPX note into view.
        SetupListSettings settings = Settings(Target(QStringLiteral("shown")));
        settings.info = QStringLiteral("Installs Tarvex");
        settings.compressed = true;
        const auto form = Form(Installer(settings));
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvex Setup"));
        QCOMPARE(Child<QLineEdit>(*form, "targetEdit")->text(), Target(QStringLiteral("shown")));
        QCOMPARE(Child<QPlainTextEdit>(*form, "infoText")->toPlainText(), QStringLiteral("Installs Tarvex"));
        QVERIFY(Child<QLabel>(*form, "upxNote")->isVisible());
        QCOMPARE(Child<QLabel>(*form, "upxNote")->toolTip(), QStringLiteral("This archive is compressed with UPX."));
        QCOMPARE(Child<QCheckBox>(*form, "autoStartBox")->text(), QStringLiteral("Autorun tarvex"));
        QVERIFY(Child<QCheckBox>(*form, "autoStartBox")->isVisible());
        QCOMPARE(Child<QCheckBox>(*form, "closeWhenDoneBox")->text(), QStringLiteral("Close if fini&shed"));
        QCOMPARE(Child<QLabel>(*form, "targetLabel")->text(), QStringLiteral("Target fol&der:"));
        QCOMPARE(Child<QPushButton>(*form, "exitButton")->text(), QStringLiteral("&Exit"));
        QVERIFY(Child<QPushButton>(*form, "installButton")->isEnabled());
        // Kept in a variable because the file is looked for again after the window has closed.
        const QString listPath = ListPath(*form);
        QVERIFY(listPath.startsWith(m_temp.path() + QStringLiteral("/setup-")));
        // The extracted list is still scrambled, byte for byte as it was packed.
        QCOMPARE(ReadAll(listPath), SetupListText(settings, SetupScrambleKey()));
        QVERIFY(m_requests.isEmpty());

        // Closing removes the list and also the folder around it, so nothing stays behind in the
        // temporary folder.
        form->close();
        QVERIFY(!QFileInfo::exists(listPath));
        QVERIFY(!QFileInfo::exists(QFileInfo(listPath).path()));
    }

    void minimalListHidesWhatItDoesNotName()
    {
        SetupListSettings settings;
        // The placeholder is replaced by the temporary folder, and the result gets a trailing
        // separator: with TMPDIR at /tmp/x the field shows /tmp/x/.
        settings.path = QStringLiteral("%TEMP%");
        const auto form = Form(Installer(settings));
        QCOMPARE(form->windowTitle(), QString());
        QCOMPARE(Child<QLineEdit>(*form, "targetEdit")->text(), m_temp.path() + u'/');
        // isHidden() tells that the control itself was hidden, independent of whether its window
        // is on screen.
        QVERIFY(Child<QCheckBox>(*form, "autoStartBox")->isHidden());
        QVERIFY(Child<QLabel>(*form, "upxNote")->isHidden());
        QVERIFY(Child<QPlainTextEdit>(*form, "infoText")->toPlainText().isEmpty());
    }

    void installWritesTheEntriesAndCloses()
    {
        const QString target = Target(QStringLiteral("plain"));
        QDir().mkpath(target);
        // An older copy is already there, which shows that installing overwrites it without
        // asking.
        WriteFile(target + QStringLiteral("/tarvex.hlp"), "old help");
        const auto form = Form(Installer(Settings(target))); // typed without a trailing separator
        const QString listPath = ListPath(*form);
        Install(*form);
        QCOMPARE(ReadAll(target + QStringLiteral("/tarvex")), Script);
        QCOMPARE(ReadAll(target + QStringLiteral("/tarvex.hlp")), Help);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/Setup.~lst")));
        // The mask 0x7077 drops the digit for the current user, which depends on who runs the
        // test, and keeps owner, group and others. 0x7055 is therefore mode 755, and 0x6044 below
        // is mode 644.
        QCOMPARE(QFileInfo(target + QStringLiteral("/tarvex")).permissions() & 0x7077, QFile::Permissions(0x7055));
        QCOMPARE(QFileInfo(target + QStringLiteral("/tarvex.hlp")).permissions() & 0x7077, QFile::Permissions(0x6044));
        // Three entries are packed, but the setup list does not count. This is also the sole box:
        // the target exists, so there is no question.
        QCOMPARE(Texts(), QStringList{QStringLiteral("2 files copied.")});
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Information);
        // The close box is on by default, so a successful installation closes the window and its
        // work folder goes too.
        QVERIFY(!form->isVisible());
        QVERIFY(!QFileInfo::exists(listPath));
    }

    void countMessageKeepsThePlural_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("message");
        // The sentence does not adapt to the number: a single file still gives the plural form, in
        // both languages.
        QTest::newRow("English") << QByteArray("en_US.UTF-8") << QStringLiteral("1 files copied.");
        QTest::newRow("German") << QByteArray("de_DE.UTF-8") << QStringLiteral("Es wurden 1 Dateien kopiert.");
    }
    void countMessageKeepsThePlural()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, message);
        const QString target = Target(QStringLiteral("one-") + QString::fromLatin1(locale));
        QDir().mkpath(target);
        // LC_ALL outranks LANG and the other locale variables, so the row decides the language
        // whatever the caller has set. It must be in place before the window is built.
        qputenv("LC_ALL", locale);
        const auto form = Form(Installer(Settings(target), {{"tarvex", Script, {}}}));
        Install(*form);
        // Stands before the comparison, because a failing QCOMPARE leaves the function and the
        // locale would stay set for later tests.
        qputenv("LC_ALL", "");
        QCOMPARE(Texts(), QStringList{message});
    }

    void missingFolderIsCreatedAfterYes()
    {
        // Several levels are missing at once, and a single question covers them together.
        const QString target = Target(QStringLiteral("deep/a/b/c"));
        const auto form = Form(Installer(Settings(target)));
        Install(*form);
        QCOMPARE(Texts(), (QStringList{QStringLiteral("The folder does not exist! Will you create the folder?"),
                                       QStringLiteral("2 files copied.")}));
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Question);
        QCOMPARE(ReadAll(target + QStringLiteral("/tarvex")), Script);
    }

    void missingFolderStaysMissingAfterNo()
    {
        // Has to be set before the click; init() turns it back to true for the next test.
        m_answer = false;
        const QString target = Target(QStringLiteral("refused/a"));
        const auto form = Form(Installer(Settings(target)));
        Install(*form);
        // The question is the last box after a No: no error follows and no count.
        QCOMPARE(m_requests.size(), 1);
        // The upper level is checked, not just the target, so a half-made path would show up as
        // well.
        QVERIFY(!QFileInfo::exists(Target(QStringLiteral("refused"))));
        QVERIFY(form->isVisible());
    }

    void folderThatCannotBeMadeIsReported()
    {
        // A plain file stands where a parent folder is needed, so creating the folder fails
        // whatever rights the test runs with.
        WriteFile(Target(QStringLiteral("blocker")), "a file");
        const auto form = Form(Installer(Settings(Target(QStringLiteral("blocker/sub")))));
        Install(*form);
        // The question comes first and is answered with Yes, so the error is the last box and not
        // the first.
        QCOMPARE(Texts().last(), QStringLiteral("The folder could not be created!"));
        QCOMPARE(m_requests.last().kind, UserDialogs::Kind::Error);
        QVERIFY(form->isVisible());
    }

    void readmeIsShownButNeverInstalled()
    {
        const QString target = Target(QStringLiteral("readme"));
        QDir().mkpath(target);
        SetupListSettings settings = Settings(target);
        // The list names the read-me with a folder and in capitals, and the payload entry
        // readme.force is still recognised. README.force differs in case from that entry and is
        // treated as an ordinary file.
        settings.files = {QStringLiteral("/build/README.FORCE")};
        std::vector<PayloadItem> items{{"Setup.~lst", SetupListText(settings, SetupScrambleKey()), {}},
                                       {"readme.force", "read me", {}},
                                       {"README.force", "loud", {}}};
        const auto form = Form(WriteInstaller(Target(QStringLiteral("readme-setup")), items));
        // The read-me is opened while the window starts, before any click on Install, and from the
        // work folder under the name readme.txt.
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().target.toLocalFile(), form->WorkFolder() + QStringLiteral("readme.txt"));
        QCOMPARE(ReadAll(form->WorkFolder() + QStringLiteral("readme.txt")), QByteArray("read me"));
        Install(*form);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/readme.force")));
        QCOMPARE(ReadAll(target + QStringLiteral("/README.force")), QByteArray("loud"));
        // Three entries less the setup list and the read-me leave one file.
        QCOMPARE(Texts(), QStringList{QStringLiteral("1 files copied.")});
    }

    void closeBoxOffKeepsTheWindowForASecondInstall()
    {
        const QString target = Target(QStringLiteral("twice"));
        QDir().mkpath(target);
        const auto form = Form(Installer(Settings(target)));
        // With the box off the window survives the installation, and the button can be used again.
        Child<QCheckBox>(*form, "closeWhenDoneBox")->setChecked(false);
        Install(*form);
        QVERIFY(form->isVisible());
        // Changed between the two runs, so the comparison below proves that the second run wrote
        // the file again and did not skip it.
        WriteFile(target + QStringLiteral("/tarvex.hlp"), "changed");
        Install(*form);
        QCOMPARE(ReadAll(target + QStringLiteral("/tarvex.hlp")), Help);
        QCOMPARE(Texts(), (QStringList{QStringLiteral("2 files copied."), QStringLiteral("2 files copied.")}));
    }

    void autostart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("started");
        QTest::newRow("on") << QStringLiteral("tarvex") << true << true;
        QTest::newRow("switched off") << QStringLiteral("tarvex") << false << false;
        // The name is well formed but no such file is installed, so nothing starts although the
        // box is on.
        QTest::newRow("file missing") << QStringLiteral("absent") << true << false;
    }
    void autostart()
    {
        QFETCH(QString, program);
        QFETCH(bool, checked);
        QFETCH(bool, started);
        const QString target = Target(QStringLiteral("auto-") + QTest::currentDataTag());
        QDir().mkpath(target);
        SetupListSettings settings = Settings(target);
        settings.autoStart = program;
        const auto form = Form(Installer(settings));
        Child<QCheckBox>(*form, "autoStartBox")->setChecked(checked);
        Install(*form);
        QCOMPARE(m_opened.size(), started ? 1 : 0);
        if (started) {
            QCOMPARE(m_opened.first().target.toLocalFile(), target + QStringLiteral("/tarvex"));
            // The working folder is the target with a trailing separator, also when the path was
            // given without one.
            QCOMPARE(m_opened.first().workingFolder, target + u'/');
        }
        // The count is the single box: a program that is not there is passed over without an
        // error.
        QCOMPARE(m_requests.size(), 1);
    }

    void autostartNamesOutsideTheTargetAreRefused_data()
    {
        QTest::addColumn<QString>("program");
        // These names are not a plain file name directly in the target folder, which is what the
        // list may start.
        QTest::newRow("parent folder") << QStringLiteral("../attacker/evil.sh");
        QTest::newRow("parent alone") << QStringLiteral("..");
        QTest::newRow("subfolder") << QStringLiteral("sub/tarvex");
        QTest::newRow("absolute") << QStringLiteral("/bin/sh");
    }
    void autostartNamesOutsideTheTargetAreRefused()
    {
        QFETCH(QString, program);
        const QString target = Target(QStringLiteral("refused-auto/") + QTest::currentDataTag());
        QDir().mkpath(target + QStringLiteral("/sub"));
        // The file for the "subfolder" row really exists, so its refusal comes from the name and
        // not from a missing file.
        WriteFile(target + QStringLiteral("/sub/tarvex"), Script);
        SetupListSettings settings = Settings(target);
        settings.autoStart = program;
        const auto form = Form(Installer(settings));
        // The refusal is reported while the window is built, before the click. It names the
        // program in quotes, so the user can tell what was rejected.
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
        QVERIFY2(m_requests.first().text.contains(u'"' + program + u'"'), qPrintable(m_requests.first().text));
        QVERIFY(Child<QCheckBox>(*form, "autoStartBox")->isHidden());
        // A refused program costs the autostart alone; the files are installed and counted as
        // usual.
        Install(*form);
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(Texts().last(), QStringLiteral("2 files copied."));
    }

    void autostartLinkedOutOfTheTargetIsNotStarted()
    {
        const QString target = Target(QStringLiteral("auto-linked"));
        QDir().mkpath(target);
        const QString outside = WriteFile(Target(QStringLiteral("outside-program")), Script);
        // The program outside is made executable, so a missing right cannot be the reason why it
        // is not started.
        QFile::setPermissions(outside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QFile::link(outside, target + QStringLiteral("/linked")));
        SetupListSettings settings = Settings(target);
        settings.autoStart = QStringLiteral("linked");
        const auto form = Form(Installer(settings));
        // The name "linked" is plain and passes the check at start-up. Where the link leads is
        // found out after installing, when the program would be started.
        QVERIFY(Child<QCheckBox>(*form, "autoStartBox")->isVisible());
        Install(*form);
        QVERIFY(m_opened.isEmpty());
    }

    void plantedListIsIgnoredByADamagedInstaller()
    {
        const QString planted = m_temp.path() + QStringLiteral("/Setup.~lst");
        // A readable list directly in the temporary folder, with an autostart, an info text, a
        // lock and a read-me. None of it may reach the window, which reads from its own work
        // folder.
        WriteFile(planted, "[Global]\r\nAutoStart=../attacker/evil.sh\r\nInfo=planted\r\nLocked=True\r\n"
                           "[Files]\r\nFile0000=readme.force\r\n");
        WriteFile(m_temp.path() + QStringLiteral("/readme.txt"), "planted read-me");
        const QString target = Target(QStringLiteral("damaged"));
        QDir().mkpath(target);
        const QString installer = Installer(Settings(target));
        QFile file(installer);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(file.size() - 50)); // a byte of the last entry's data
        // Overwrites one byte in place, so the file keeps its length and just its content no
        // longer matches what was packed.
        QVERIFY(file.putChar('X'));
        file.close();

        const auto form = Form(installer);
        // Damage is not reported by a box. The window comes up as if there were no payload, with
        // none of the settings from either list.
        QVERIFY(m_requests.isEmpty());
        QVERIFY(m_opened.isEmpty());
        QVERIFY(Child<QCheckBox>(*form, "autoStartBox")->isHidden());
        QVERIFY(Child<QPlainTextEdit>(*form, "infoText")->toPlainText().isEmpty());
        QVERIFY(!Child<QLineEdit>(*form, "targetEdit")->isReadOnly());
        // One damaged entry discards the payload as a whole: not even the intact setup list has
        // been extracted.
        QVERIFY(QDir(form->WorkFolder()).isEmpty());
        // The target from the damaged list is not used, so the folder is typed in here to let the
        // click go ahead.
        Child<QLineEdit>(*form, "targetEdit")->setText(target);
        Install(*form);
        QCOMPARE(Texts(), QStringList{QStringLiteral("0 files copied.")});
        QVERIFY(m_opened.isEmpty());
        QVERIFY(QDir(target).isEmpty());
        // m_temp is shared with the other tests, so the planted files must not stay there.
        QFile::remove(planted);
        QFile::remove(m_temp.path() + QStringLiteral("/readme.txt"));
    }

    // The entries are held from start-up on. The first installation runs with a different file at
    // the installer's path and the second with none, and both must still deliver the original
    // contents.
    void payloadIsReadOnceForAllInstalls()
    {
        const QString target = Target(QStringLiteral("read-once"));
        QDir().mkpath(target);
        const QString installer = Installer(Settings(target));
        const auto form = Form(installer);
        Child<QCheckBox>(*form, "closeWhenDoneBox")->setChecked(false);
        // What lies at the installer's path now is not what was checked at start-up.
        QVERIFY(QFile::remove(installer));
        WriteInstaller(installer, {{"Setup.~lst", "", {}}, {"tarvex", "replaced", {}}});
        Install(*form);
        QCOMPARE(ReadAll(target + QStringLiteral("/tarvex")), Script);
        QVERIFY(QFile::remove(installer));
        Install(*form);
        QCOMPARE(ReadAll(target + QStringLiteral("/tarvex.hlp")), Help);
        QCOMPARE(Texts(), (QStringList{QStringLiteral("2 files copied."), QStringLiteral("2 files copied.")}));
    }

    // The text without surrounding blanks decides, at each change: three blanks turn the button
    // off, " x" turns it on, and clearing turns it off again.
    void blanksDisableTheInstallButton()
    {
        const auto form = Form(Installer(Settings(Target(QStringLiteral("blank")))));
        auto *edit = Child<QLineEdit>(*form, "targetEdit");
        auto *install = Child<QPushButton>(*form, "installButton");
        edit->setText(QStringLiteral("   "));
        QVERIFY(!install->isEnabled());
        edit->setText(QStringLiteral(" x"));
        QVERIFY(install->isEnabled());
        edit->clear();
        QVERIFY(!install->isEnabled());
    }

    void lockedSetup_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("locked");
        QTest::newRow("with a folder") << Target(QStringLiteral("locked")) << true;
        // The lock takes effect with a folder in the list. With an empty one the field and the
        // browse button stay usable, since otherwise no folder could be chosen and Install would
        // stay off.
        QTest::newRow("with an empty folder") << QString() << false;
    }
    void lockedSetup()
    {
        QFETCH(QString, path);
        QFETCH(bool, locked);
        SetupListSettings settings = Settings(path);
        settings.locked = true;
        const auto form = Form(Installer(settings));
        QCOMPARE(Child<QLineEdit>(*form, "targetEdit")->isReadOnly(), locked);
        QCOMPARE(Child<QToolButton>(*form, "browseButton")->isEnabled(), !locked);
        QCOMPARE(Child<QPushButton>(*form, "installButton")->isEnabled(), locked);
    }

    void entriesOutsideTheTargetAreRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("parent folder") << QByteArray("../escaped");
        // Goes down one level and up two: from guarded/<row> this ends at guarded/escaped, the
        // same place as "../escaped".
        QTest::newRow("parent in the middle") << QByteArray("sub/../../escaped");
        QTest::newRow("absolute") << QByteArray("/tmp/escaped");
        QTest::newRow("through a linked subfolder") << QByteArray("link/escaped");
    }
    void entriesOutsideTheTargetAreRefused()
    {
        QFETCH(QByteArray, name);
        const QString target = Target(QStringLiteral("guarded/") + QTest::currentDataTag());
        QDir().mkpath(target + QStringLiteral("/sub"));
        const QString outside = Target(QStringLiteral("outside-") + QTest::currentDataTag());
        QDir().mkpath(outside);
        // The fourth row's name has no ".." in it; it leaves the target through this link, so
        // checking the text of the name would not be enough.
        QFile::link(outside, target + QStringLiteral("/link"));
        const auto form = Form(Installer(Settings(target), {{"tarvex", Script, {}}, {name, "evil", {}}}));
        Install(*form);
        // The error is the one box, so an installation that stops at an entry gives no count, even
        // with the good tarvex entry before it.
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
        // The message has to contain the last part of the name, which is "escaped" in each row.
        QVERIFY2(m_requests.first().text.contains(QString::fromUtf8(name.split('/').last())), qPrintable(m_requests.first().text));
        QVERIFY(!QFileInfo::exists(Target(QStringLiteral("guarded/escaped"))));
        QVERIFY(QDir(outside).isEmpty());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escaped")));
    }

    void linkAtTheTargetNameIsReplacedNotFollowed()
    {
        const QString target = Target(QStringLiteral("linked"));
        QDir().mkpath(target);
        const QString victim = WriteFile(Target(QStringLiteral("victim")), "keep");
        // Writing through this link would change the victim outside the target. The installer must
        // put a new regular file in the link's place and leave the victim as it was.
        QFile::link(victim, target + QStringLiteral("/tarvex.hlp"));
        const auto form = Form(Installer(Settings(target)));
        Install(*form);
        QCOMPARE(ReadAll(victim), QByteArray("keep"));
        QVERIFY(!QFileInfo(target + QStringLiteral("/tarvex.hlp")).isSymLink());
        QCOMPARE(ReadAll(target + QStringLiteral("/tarvex.hlp")), Help);
    }

    void unwritableTargetIsReported()
    {
        const QString target = Target(QStringLiteral("sub-missing"));
        QDir().mkpath(target);
        // The target exists, so there is no question, but the entry wants a subfolder that does
        // not. That folder is not made, and the file fails with an error.
        const auto form = Form(Installer(Settings(target), {{"missing/tarvex", Script, {}}}));
        Install(*form);
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
        QVERIFY(m_requests.first().text.startsWith(QStringLiteral("Cannot create file")));
        // After an error the window stays open although the close box is on, so the user can try
        // another folder.
        QVERIFY(form->isVisible());
    }

    void programWithoutPayloadInstallsNothing()
    {
        // A program with nothing appended is no error: the window starts without a title, offers
        // the temporary folder and installs zero files.
        const auto form = Form(WriteFile(Target(QStringLiteral("bare")), ProgramImage()));
        QCOMPARE(Child<QLineEdit>(*form, "targetEdit")->text(), m_temp.path() + u'/');
        QCOMPARE(form->windowTitle(), QString());
        Install(*form);
        QCOMPARE(Texts(), QStringList{QStringLiteral("0 files copied.")});
    }

    void unreadableProgramIsReported()
    {
        const auto form = Form(Target(QStringLiteral("does-not-exist")));
        // The system's own error text is passed on. The window still gets its labels, but Install
        // stays off because there is nothing to read from.
        QCOMPARE(Texts(), QStringList{QStringLiteral("No such file or directory")});
        QCOMPARE(Child<QCheckBox>(*form, "closeWhenDoneBox")->text(), QStringLiteral("Close if fini&shed"));
        QVERIFY(!Child<QPushButton>(*form, "installButton")->isEnabled());
    }

    void browsing()
    {
        const auto form = Form(Installer(Settings(Target(QStringLiteral("before")))));
        QString instruction;
        QString answer = Target(QStringLiteral("chosen"));
        // The picker replaces the folder dialog. It holds answer by reference, so changing the
        // variable below changes what the next click returns.
        SetupWindow::SetFolderPicker([&](QWidget *, const QString &text) {
            instruction = text;
            return answer;
        });
        QTest::mouseClick(Child<QToolButton>(*form, "browseButton"), Qt::LeftButton);
        QCOMPARE(instruction, QStringLiteral("Wählen Sie das Zielverzeichnis aus"));
        QCOMPARE(Child<QLineEdit>(*form, "targetEdit")->text(), Target(QStringLiteral("chosen")));
        // A blank choice counts as none: the field keeps the folder chosen before.
        answer = QStringLiteral("  ");
        QTest::mouseClick(Child<QToolButton>(*form, "browseButton"), Qt::LeftButton);
        QCOMPARE(Child<QLineEdit>(*form, "targetEdit")->text(), Target(QStringLiteral("chosen")));
        // The picker refers to local variables of this test and has to be removed before they go.
        SetupWindow::SetFolderPicker({});
    }

    void aboutBoxShowsTheVersion()
    {
        const auto form = Form(Installer(Settings(Target(QStringLiteral("about")))));
        auto *about = form->findChild<AboutBox *>();
        QVERIFY(about);
        // Queued before the click, because the about box keeps the click from returning until it
        // is closed. The timer fires while the box is open and presses its OK button.
        QTimer::singleShot(0, about, [about] { Child<QPushButton>(*about, "okButton")->click(); });
        Child<QPushButton>(*form, "aboutButton")->click();
        QCOMPARE(Child<QLabel>(*about, "productLabel")->text(), QStringLiteral("Setup " TARVEX_VERSION_TEXT));
        QCOMPARE(Child<QLabel>(*about, "subtitleLabel")->text(), QStringLiteral("Created with Brasslane Builder"));
        QCOMPARE(GetVersion(), QStringLiteral(TARVEX_VERSION_TEXT));
        QTest::mouseClick(Child<ClickLabel>(*about, "webLink"), Qt::LeftButton);
        QTest::mouseClick(Child<ClickLabel>(*form, "upxNote"), Qt::LeftButton);
        // Both links go through the recorder in click order: first the web link of the box, then
        // the UPX note of the main window.
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_opened[0].target.scheme(), QStringLiteral("https"));
        QCOMPARE(m_opened[1].target, QUrl(QStringLiteral("https://upx.github.io/")));
        // The installer's box keeps its fixed frame, and its mail link writes to the maker.
        QCOMPARE(about->size(), QSize(297, 161));
        QCOMPARE(Child<QPushButton>(*about, "okButton")->geometry(), QRect(200, 130, 89, 25));
        QTest::mouseClick(Child<ClickLabel>(*about, "mailLink"), Qt::LeftButton);
        QCOMPARE(m_opened.size(), 3);
        QCOMPARE(m_opened[2].target.scheme(), QStringLiteral("mailto"));
    }

    void folderCreationLevelByLevel()
    {
        // None of the three levels exists yet, and one call makes them in turn from the top down.
        QVERIFY(MyMkDir(Target(QStringLiteral("mk/one/two/"))));
        QVERIFY(QFileInfo(Target(QStringLiteral("mk/one/two"))).isDir());
        WriteFile(Target(QStringLiteral("mk/file")), "x");
        // A level that exists as a plain file ends the descent, and the result is false.
        QVERIFY(!MyMkDir(Target(QStringLiteral("mk/file/below/"))));
    }
};

QTEST_MAIN(TestSetupWindow)
#include "tst_setupwindow.moc"
