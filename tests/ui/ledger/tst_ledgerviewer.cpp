/*
 * Drives a LedgerViewer over real files in a temporary folder and checks its rows, states, menu,
 * status text and ledger against what each command should leave behind. A test creates files, logs
 * uploads through UploadLedger without any server, builds the viewer, selects rows by path, then
 * triggers an action or key and reads back both the list and the ledger. Message requests and
 * opened file URLs are diverted into members, so tests can count them and no dialog or desktop
 * program gets in the way. Language, ledger entries and flags have to be in place before
 * showViewer, because it returns a viewer that has already built its list.
 */
#include "common/inifile.h"
#include "common/ui/userdialogs.h"
#include "ledger/uploadledger.h"
#include "tests/support/testfiles.h"
#include "tests/support/unprivileged.h"
#include "ui/ledger/fileproperties.h"
#include "ui/ledger/ledgerviewer.h"

#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

const QString Job = QStringLiteral("Website");

// Anything but "de" selects the plain C locale, which the tests treat as English. The setting is
// process-wide and must be made before the viewer is built for its texts to come out in that
// language.
void UseLanguage(const QByteArray &language)
{
    qputenv("LC_ALL", language == "de" ? "de_DE.UTF-8" : "C.UTF-8");
}

// Column 0 holds the full path, so a row can be found by the string makeFile returned. The order
// is that of the list, which several tests do not know beforehand.
QStringList RowPaths(const LedgerViewer &log)
{
    QStringList paths;
    for (int row = 0; row < log.fileList()->topLevelItemCount(); ++row)
        paths << log.fileList()->topLevelItem(row)->text(0);
    return paths;
}

// Compares whole strings and gives -1 for a path that is not listed.
int RowOf(const LedgerViewer &log, const QString &path)
{
    return int(RowPaths(log).indexOf(path));
}

// The -1 for an unlisted path lies outside the state numbers, so a missing row cannot pass for
// state 0, an uploaded file.
int StateOf(const LedgerViewer &log, const QString &path)
{
    const int row = RowOf(log, path);
    return row < 0 ? -1 : log.fileList()->topLevelItem(row)->data(0, LedgerViewer::StateIndexRole).toInt();
}

// Replaces the selection instead of adding to it. Each path must be listed, because row -1 yields
// no item to select.
void Select(LedgerViewer &log, const QStringList &paths)
{
    log.fileList()->clearSelection();
    for (const QString &path : paths)
        log.fileList()->topLevelItem(RowOf(log, path))->setSelected(true);
}

// One of the viewer's actions, by its object name.
QAction *Action(const LedgerViewer &log, const char *name)
{
    auto *action = log.findChild<QAction *>(QString::fromLatin1(name));
    // Ends the whole test program: QVERIFY works by returning from a void function and cannot be
    // used in a helper that returns a value.
    if (!action)
        qFatal("no action %s", name);
    return action;
}

// The separators of the menu are left out, since they carry no command whose enabled state
// matters.
QList<QAction *> MenuItems(const LedgerViewer &log)
{
    QList<QAction *> items;
    for (const char *name : {"openAction", "propertiesAction", "stopAction", "enableAction", "copyAlwaysAction",
                             "copyIfChangedAction", "removeAction"})
        items << Action(log, name);
    return items;
}

// Asks whether all items are in the given state. With some enabled and some not, the answer is
// false for either value, so passing false is not the opposite of passing true.
bool AllMenuItemsEnabled(const LedgerViewer &log, bool enabled)
{
    for (QAction *item : MenuItems(log)) {
        if (item->isEnabled() != enabled)
            return false;
    }
    return true;
}

// The ledger functions take a file name as bytes. This works only for names a QString can hold;
// the last test builds its bytes by hand instead.
QByteArray Bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Builds a new IniFile at each call, so a check made after a command does not rest on an object
// created before it.
IniFile Ledger(const QString &path)
{
    return IniFile(path, 0666, UploadLedger::LedgerRules());
}

// Stop and always flags of an entry as "stop#always".
QString Flags(const QString &path)
{
    // No changes are passed here, so the entry's flags are read as they stand.
    const LedgerEntry entry = UploadLedger::CheckFile(Job, Bytes(path));
    return QStringLiteral("%1#%2").arg(int(entry.stop)).arg(int(entry.always));
}

// Sets the flags "stop#always" ("1" set, "0" cleared) of an entry.
void SetFlags(const QString &path, const QString &flags)
{
    // Index 0 is the part before the hash, index 1 the part after it. "1#0" thus sets stop and
    // clears always.
    const auto change = [&flags](int index) {
        return flags.section(u'#', index, index) == u"1" ? FlagChange::Set : FlagChange::Clear;
    };
    // Both changes are always given, so whatever flags the entry had before are overwritten.
    UploadLedger::CheckFile(Job, Bytes(path), {.stop = change(0), .always = change(1)});
}

// Stands in for one transfer: the check comes first, then the result. An empty error records a
// success, any other text a failure. If the check fails, QVERIFY leaves only this helper; the
// calling test runs on but is marked as failed.
void Upload(const QString &path, const QString &error = QString())
{
    QVERIFY(!UploadLedger::CheckUpload(Bytes(path), Job));
    UploadLedger::LogUploadResult(Bytes(path), Job, error);
}

// Receives what the viewer hands to the desktop instead of the desktop's own programs.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Filled by openUrl and emptied by init before each test; tests that open files more than once
    // clear it in between.
    QList<QUrl> urls;
public Q_SLOTS:
    // Looked up by its name when registered in initTestCase, so it has to remain a slot with this
    // name and a single QUrl parameter.
    void openUrl(const QUrl &url) { urls << url; }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls init and cleanup
// around each one, for tests with a _data function around each data row. The members therefore
// start afresh for every row, while the handlers set in initTestCase stay for the whole run.
class TestLedgerViewer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void listsFolderEntries_data();
    void listsFolderEntries();
    void deletedFilesOfFolderAndSingleSource();
    void captionsColumnsAndDates_data();
    void captionsColumnsAndDates();
    void commandsOnSelectedRows_data();
    void commandsOnSelectedRows();
    void removeByDeleteKeepsRowsAndStop();
    void errorTextWithHashAndBarShownWhole();
    void unwritableLedgerStopsCommand();
    void refreshesOnF5AndAfterRunOfShownJob();
    void clickOnEmptyAreaDisablesMenu();
    void opensProgramsInTheirFolderAndOtherFilesOnTheDesktop();
    void showsProperties();
    void linkedFoldersAreNotListed_data();
    void linkedFoldersAreNotListed();
    void nameThatIsNotUtf8IsShownAndActedOn();

private:
    QString makeFile(const QString &relativePath, const QByteArray &content = "data");
    std::unique_ptr<LedgerViewer> showViewer(const QString &source, bool subfolders = false);

    // Owns the folder on disk: replacing or resetting the pointer deletes the folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root; // with a trailing separator
    // Every message the viewer wanted to show since init, in order. Tests use an empty list as
    // proof that a command ran without complaint.
    QList<UserDialogs::Request> m_requests;
    // Registered with QDesktopServices by address, so it must outlive the registration that
    // cleanupTestCase takes back.
    UrlCatcher m_urlCatcher;
};

void TestLedgerViewer::initTestCase()
{
    UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
    // No icon theme: every row gets the viewer's own document picture.
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    // Recording the request and answering true at once keeps a modal dialog from blocking the test
    // with nobody there to close it.
    UserDialogs::SetResponder([this](const UserDialogs::Request &request) {
        m_requests << request;
        return true;
    });
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urlCatcher, "openUrl");
}

// Both registrations refer to this object, the responder through its captured pointer and the URL
// handler through m_urlCatcher, so they have to go before it is destroyed.
void TestLedgerViewer::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    UserDialogs::SetResponder({});
}

void TestLedgerViewer::init()
{
    UseLanguage("en");
    // A new folder each time means no ledger entry or file of an earlier test can show up in a
    // list.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The separator lets names be appended directly, and m_root itself is passed to showViewer as
    // a folder source, in contrast to the path of a single file.
    m_root = m_dir->path() + u'/';
    m_requests.clear();
    m_urlCatcher.urls.clear();
}

// Runs even when a test has returned early from a failed check, so German set by one test does not
// reach the next.
void TestLedgerViewer::cleanup()
{
    UseLanguage("en");
    m_dir.reset();
}

// Creates missing parent folders and overwrites an existing file. The returned path has the same
// form as the text in column 0, which RowOf depends on.
QString TestLedgerViewer::makeFile(const QString &relativePath, const QByteArray &content)
{
    const QString path = m_root + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too, because some tests compare the exact size shown.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The caller owns the viewer. The list is already filled on return, so files created afterwards
// appear only after a refresh.
std::unique_ptr<LedgerViewer> TestLedgerViewer::showViewer(const QString &source, bool subfolders)
{
    auto log = std::make_unique<LedgerViewer>();
    log->showJob(source, subfolders, Job);
    return log;
}

void TestLedgerViewer::listsFolderEntries_data()
{
    QTest::addColumn<bool>("subfolders");
    QTest::addColumn<QStringList>("listed");
    // Of the seven files created, report.log, tarvex.log and .git/config.txt are expected in
    // neither row. That report.old.log stays shows that the ending alone does not exclude a file,
    // and .hidden.txt shows the same for a leading dot.
    QTest::newRow("folder only") << false << QStringList{"report.old.log", ".hidden.txt"};
    QTest::newRow("with subfolders") << true
                                     << QStringList{"report.old.log", ".hidden.txt", "sub/inner.txt",
                                                    "sub/deeper/deepest.txt"};
}

void TestLedgerViewer::listsFolderEntries()
{
    QFETCH(bool, subfolders);
    QFETCH(QStringList, listed);
    for (const char *name : {"report.log", "tarvex.log", "report.old.log", ".hidden.txt", "sub/inner.txt",
                             "sub/deeper/deepest.txt", ".git/config.txt"})
        makeFile(QString::fromUtf8(name));
    // A link back to the top folder must not make the walk go round in circles.
    QVERIFY(QFile::link(m_root, m_root + QStringLiteral("sub/back")));

    const auto log = showViewer(m_root, subfolders);
    QStringList expected;
    for (const QString &name : listed)
        expected << m_root + name;
    QStringList paths = RowPaths(*log);
    // Both sides are sorted, since only the set of files matters here and not the order of the
    // walk.
    paths.sort();
    expected.sort();
    QCOMPARE(paths, expected);
    QCOMPARE(log->fileIcons().size(), paths.size());
    QCOMPARE(log->windowTitle(), QStringLiteral("Upload log for Website"));
}

// Shows the difference between the two kinds of source: a folder lists what lies on the disk,
// while a single file is listed even after it was deleted.
void TestLedgerViewer::deletedFilesOfFolderAndSingleSource()
{
    const QString kept = makeFile(QStringLiteral("kept.txt"));
    const QString gone = makeFile(QStringLiteral("gone.txt"));
    Upload(kept);
    Upload(gone);
    QVERIFY(QFile::remove(gone));

    const auto folder = showViewer(m_root);
    QCOMPARE(RowPaths(*folder), QStringList{kept});
    QCOMPARE(StateOf(*folder, kept), 0);
    IniFile ledger = Ledger(m_root + QStringLiteral("tarvex.log"));
    // The entry of the deleted file is still in the ledger, so its absence from the folder's list
    // does not come from a lost entry.
    QVERIFY(ledger.sectionExists(QStringLiteral("Website - gone.txt")));

    const auto single = showViewer(gone);
    QCOMPARE(RowPaths(*single), QStringList{gone});
    // State 11 is an uploaded file that no longer exists; the last upload in column 3 still comes
    // from the ledger.
    QCOMPARE(StateOf(*single, gone), 11);
    QVERIFY(!single->fileList()->topLevelItem(0)->text(3).isEmpty());
    Select(*single, {gone});
    QCOMPARE(single->statusText(), QStringLiteral("last upload successfull, file deleted"));
    QVERIFY(AllMenuItemsEnabled(*single, true));
}

void TestLedgerViewer::captionsColumnsAndDates_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QStringList>("captions");
    // A lower limit for the date columns, not an exact width, because a wider font may need more
    // room.
    QTest::addColumn<int>("dateWidth");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("changedOn");
    QTest::addColumn<QString>("lastUpload");

    // The empty strings in the menu stand for separators. The time 13:10:00 written to the ledger
    // has to appear here as 01:10:00 pm, with the month before the day.
    QTest::newRow("English") << QByteArray("en")
                             << QStringList{"file", "changed on", "size", "last upload"} << 140
                             << QStringList{"open", "properties", "", "stop", "enable", "",
                                            "copy always", "copy only if changed", "", "remove"}
                             << "Upload log for Website" << "01/06/2004 09:30:00 am"
                             << "01/06/2004 01:10:00 pm";
    QTest::newRow("German") << QByteArray("de")
                            << QStringList{"Datei", "Geändert am", "Grösse", "Letzter upload"} << 120
                            << QStringList{"Öffnen", "Eigenschaften", "", "Stop", "Aktivieren", "",
                                           "Immer kopieren", "Nur bei Änderungen kopieren", "", "Entfernen"}
                            << "Upload-Protokoll für Website" << "06.01.2004 09:30:00"
                            << "06.01.2004 13:10:00";
}

void TestLedgerViewer::captionsColumnsAndDates()
{
    QFETCH(QByteArray, language);
    QFETCH(QStringList, captions);
    QFETCH(int, dateWidth);
    QFETCH(QStringList, menu);
    UseLanguage(language);

    const QString sent = makeFile(QStringLiteral("sent.txt"), "12345");
    {
        // setFileTime needs an open file, and the end of the block closes it again before the
        // upload is logged.
        QFile file(sent);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime(QDate(2004, 1, 6), QTime(9, 30, 0)), QFileDevice::FileModificationTime));
    }
    Upload(sent);
    // Replaces the time Upload has just logged by a fixed one, so the expected text can be written
    // down. The same stored value is shown in both languages, each in its own format.
    Ledger(m_root + QStringLiteral("tarvex.log"))
        .writeString(QStringLiteral("Website - sent.txt"), QStringLiteral("LastUpdate"),
                     QStringLiteral("06.01.2004 13:10:00"));
    const QString fresh = makeFile(QStringLiteral("fresh.txt"), "1234567");

    const auto log = showViewer(m_root);
    QTreeWidgetItem *header = log->fileList()->headerItem();
    QStringList shownCaptions;
    for (int column = 0; column < 4; ++column)
        shownCaptions << header->text(column);
    QCOMPARE(shownCaptions, captions);
    // At least the standard widths, and wide enough for a whole date in the list's font.
    QHeaderView *sections = log->fileList()->header();
    QVERIFY(sections->sectionSize(1) >= dateWidth);
    QCOMPARE(sections->sectionSize(2), 100);
    QCOMPARE(sections->sectionSize(3), sections->sectionSize(1));
    QCOMPARE(log->fileList()->header()->sectionResizeMode(0), QHeaderView::Stretch);
    QVERIFY(!log->fileList()->header()->sectionsClickable());

    QStringList menuCaptions;
    // Separators become empty strings, so their positions are compared along with the captions.
    for (QAction *action : log->findChild<QMenu *>(QStringLiteral("rowMenu"))->actions())
        menuCaptions << (action->isSeparator() ? QString() : action->text());
    QCOMPARE(menuCaptions, menu);
    QVERIFY(AllMenuItemsEnabled(*log, false));
    QTEST(log->windowTitle(), "title");
    QCOMPARE(log->size(), QSize(600, 400));

    QTreeWidgetItem *row = log->fileList()->topLevelItem(RowOf(*log, sent));
    QTEST(row->text(1), "changedOn");
    QCOMPARE(row->text(2), QStringLiteral("5 Bytes"));
    QTEST(row->text(3), "lastUpload");
    // A date as wide as its column would be cut off, hence strictly smaller.
    QVERIFY(log->fileList()->fontMetrics().horizontalAdvance(row->text(3)) < sections->sectionSize(3));
    // The mask drops the vertical part, which may be set as well and would spoil the comparison.
    QCOMPARE(row->textAlignment(1) & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
    QCOMPARE(row->textAlignment(2) & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
    QCOMPARE(row->textAlignment(3) & Qt::AlignRight, 0);
    QCOMPARE(StateOf(*log, sent), 0);

    // Never uploaded: the current file's date and size, no last upload.
    QTreeWidgetItem *freshRow = log->fileList()->topLevelItem(RowOf(*log, fresh));
    // State 2 marks a file without an upload in the ledger.
    QCOMPARE(StateOf(*log, fresh), 2);
    QVERIFY(!freshRow->text(1).isEmpty());
    QCOMPARE(freshRow->text(2), QStringLiteral("7 Bytes"));
    QCOMPARE(freshRow->text(3), QString());

    // Without a file-type icon every row shows the document picture.
    for (int index = 0; index < log->fileIcons().size(); ++index)
        QCOMPARE(log->fileIcons().at(index).cacheKey(), log->statePictures().at(6).cacheKey());
    QCOMPARE(log->statePictures().size(), 15);
}

void TestLedgerViewer::commandsOnSelectedRows_data()
{
    // Flags are written "stop#always". Each row gives them before and after the command, with the
    // state number the viewer then shows.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("flagsBefore");
    QTest::addColumn<QString>("flagsAfter");
    QTest::addColumn<int>("stateAfter");
    QTest::newRow("stop") << "stopAction" << "0#0" << "1#0" << 7;
    // A stopped file shows state 7 whether or not it is also copied always; the second flag
    // survives for the time it is enabled again.
    QTest::newRow("stop keeps copy always") << "stopAction" << "0#1" << "1#1" << 7;
    QTest::newRow("enable") << "enableAction" << "1#0" << "0#0" << 0;
    // An uploaded file shows state 1 with the always flag and state 0 without it.
    QTest::newRow("copy always") << "copyAlwaysAction" << "0#0" << "0#1" << 1;
    QTest::newRow("copy only if changed") << "copyIfChangedAction" << "0#1" << "0#0" << 0;
}

void TestLedgerViewer::commandsOnSelectedRows()
{
    QFETCH(QString, command);
    QFETCH(QString, flagsBefore);
    QFETCH(QString, flagsAfter);
    QFETCH(int, stateAfter);

    QStringList files;
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        files << makeFile(QString::fromUtf8(name));
        Upload(files.last());
        SetFlags(files.last(), flagsBefore);
    }
    const auto log = showViewer(m_root);
    // The middle file is left unselected and serves as the control: its flags must come out as
    // they went in.
    Select(*log, {files[0], files[2]});
    QVERIFY(AllMenuItemsEnabled(*log, true));

    QAction *item = log->findChild<QAction *>(command);
    QVERIFY(item);
    item->trigger();

    // The flags are read from the ledger and the states from the list, so a command that changed
    // only one of the two would fail.
    QCOMPARE(Flags(files[0]), flagsAfter);
    QCOMPARE(Flags(files[1]), flagsBefore);
    QCOMPARE(Flags(files[2]), flagsAfter);
    QCOMPARE(StateOf(*log, files[0]), stateAfter);
    QCOMPARE(StateOf(*log, files[2]), stateAfter);
    // Rebuilt: all rows again, nothing selected, the menu off.
    QCOMPARE(log->fileList()->topLevelItemCount(), 3);
    QVERIFY(log->fileList()->selectedItems().isEmpty());
    QVERIFY(AllMenuItemsEnabled(*log, false));
    QVERIFY(m_requests.isEmpty());
}

// Delete on the list works without the menu: the actions are switched off first, and the key must
// still remove the entries. A stop has to outlive the removal, or the next run would copy the file
// again.
void TestLedgerViewer::removeByDeleteKeepsRowsAndStop()
{
    const QString plain = makeFile(QStringLiteral("plain.txt"));
    const QString stopped = makeFile(QStringLiteral("stopped.txt"));
    Upload(plain);
    Upload(stopped);
    SetFlags(stopped, QStringLiteral("1#1"));

    const auto log = showViewer(m_root);
    // Key presses need the window to be active, so the test waits for that first.
    QVERIFY(QTest::qWaitForWindowActive(log.get()));
    Select(*log, {plain, stopped});
    for (QAction *item : MenuItems(*log))
        item->setEnabled(false);
    QTest::keyClick(log->fileList(), Qt::Key_Delete);

    const QString ledger = m_root + QStringLiteral("tarvex.log");
    QVERIFY(!Ledger(ledger).sectionExists(QStringLiteral("Website - plain.txt")));
    // The entry held both flags and the upload data; only the stop may be left of it.
    QCOMPARE(Ledger(ledger).sectionLines(QStringLiteral("Website - stopped.txt")), QStringList{"Stop=1"});
    // No refresh: the rows stay, redrawn as having no entry.
    QCOMPARE(log->fileList()->topLevelItemCount(), 2);
    QCOMPARE(log->fileList()->selectedItems().size(), 2);
    QCOMPARE(StateOf(*log, plain), 2);
    QCOMPARE(StateOf(*log, stopped), 7);
    QCOMPARE(log->fileList()->topLevelItem(RowOf(*log, plain))->text(3), QString());
    Select(*log, {plain});
    // The status text follows the selection, so each row is selected alone. The odd spelling is
    // the viewer's own and has to match letter for letter.
    QCOMPARE(log->statusText(), QStringLiteral("not jet uploadet"));
    Select(*log, {stopped});
    QCOMPARE(log->statusText(), QStringLiteral("INACTIVE: not jet uploadet"));
}

void TestLedgerViewer::errorTextWithHashAndBarShownWhole()
{
    // Hash and bar could be taken for separators wherever the text is stored or split, so both
    // occur several times, one of them at the very end.
    const QString error = QStringLiteral("550 #1 | not | allowed #2#");
    const QString failed = makeFile(QStringLiteral("failed.txt"));
    Upload(failed, error);
    // Only the always flag is named, so the stop flag is left at its default of no change by this
    // call.
    UploadLedger::CheckFile(Job, Bytes(failed), {.always = FlagChange::Set});

    const auto log = showViewer(failed);
    QCOMPARE(StateOf(*log, failed), 5);
    Select(*log, {failed});
    QCOMPARE(log->statusText(), error + QStringLiteral(" (copy always)"));

    // The same ledger entry is read again in German: the server's message stays as recorded and
    // only the addition in brackets is translated.
    UseLanguage("de");
    const auto german = showViewer(failed);
    Select(*german, {failed});
    QCOMPARE(german->statusText(), error + QStringLiteral(" (immer kopieren)"));
}

// Each folder has its own ledger, so one command over four rows has to write two files, and the
// second of them fails.
void TestLedgerViewer::unwritableLedgerStopsCommand()
{
    for (const char *name : {"one/a.txt", "one/b.txt", "two/c.txt", "two/d.txt"})
        Upload(makeFile(QString::fromUtf8(name)));
    const auto log = showViewer(m_root, true);
    log->fileList()->selectAll();
    const QStringList order = RowPaths(*log);
    QCOMPARE(order.size(), 4);
    // The subfolders are listed one after the other; the one listed second gets locked.
    const QString locked = QFileInfo(order.last()).absolutePath() + u'/';
    const QString writable = QFileInfo(order.first()).absolutePath() + u'/';
    QVERIFY(locked != writable);
    // The other one stays writable for whoever the test runs as meanwhile.
    QFile::setPermissions(writable, QFileDevice::Permissions(0x7777));
    // Qt's permission flags use one hex digit each for owner, user, group and other. 0x6666 is
    // read and write for all four, and 0x7777 on the folder adds the right to enter it.
    QFile::setPermissions(writable + QStringLiteral("tarvex.log"), QFileDevice::Permissions(0x6666));
    {
        // The block limits the lock to the command itself; the checks below read the ledgers after
        // it has ended.
        ReadOnlyFolder readOnly(locked);
        Action(*log, "stopAction")->trigger();
    }
    // One message for two rows in the locked folder: the command stops at the first failure and
    // does not report each file.
    QCOMPARE(m_requests.size(), 1);
    QCOMPARE(m_requests[0].kind, UserDialogs::Kind::Error);
    QVERIFY2(m_requests[0].text.contains(locked + QStringLiteral("tarvex.log")), qPrintable(m_requests[0].text));

    // The rows before the locked folder were stopped and redrawn; from there on nothing changed,
    // and no refresh followed.
    for (const QString &path : order) {
        const bool handled = path.startsWith(writable);
        QCOMPARE(Flags(path), handled ? QStringLiteral("1#0") : QStringLiteral("0#0"));
        QCOMPARE(StateOf(*log, path), handled ? 7 : 0);
    }
    // A refresh would have cleared the selection, so four selected rows show that none took place.
    QCOMPARE(log->fileList()->selectedItems().size(), order.size());
}

// Each step first adds a file to the folder. The row count then tells whether a refresh happened,
// since an old list still shows the old number.
void TestLedgerViewer::refreshesOnF5AndAfterRunOfShownJob()
{
    makeFile(QStringLiteral("first.txt"));
    const auto log = showViewer(m_root);
    QVERIFY(QTest::qWaitForWindowActive(log.get()));
    QCOMPARE(log->fileList()->topLevelItemCount(), 1);

    makeFile(QStringLiteral("second.txt"));
    // The job name is compared with regard to case, so "website" is as foreign to this viewer as
    // "Other" and neither may bring in second.txt.
    log->runEnded(QStringLiteral("website"));
    log->runEnded(QStringLiteral("Other"));
    QCOMPARE(log->fileList()->topLevelItemCount(), 1);
    log->runEnded(Job);
    QCOMPARE(log->fileList()->topLevelItemCount(), 2);

    makeFile(QStringLiteral("third.txt"));
    QTest::keyClick(log->fileList(), Qt::Key_F5);
    QCOMPARE(log->fileList()->topLevelItemCount(), 3);

    // Hidden, the viewer is left alone until it is shown again.
    log->hide();
    makeFile(QStringLiteral("fourth.txt"));
    log->runEnded(Job);
    QCOMPARE(log->fileList()->topLevelItemCount(), 3);
    log->showJob(m_root, false, Job);
    QCOMPARE(log->fileList()->topLevelItemCount(), 4);

    // Opened again while visible: refreshed for the new job at once.
    log->showJob(m_root + QStringLiteral("first.txt"), false, QStringLiteral("Other"));
    QCOMPARE(RowPaths(*log), QStringList{m_root + QStringLiteral("first.txt")});
    QCOMPARE(log->windowTitle(), QStringLiteral("Upload log for Other"));
}

void TestLedgerViewer::clickOnEmptyAreaDisablesMenu()
{
    const QString file = makeFile(QStringLiteral("only.txt"));
    const auto log = showViewer(m_root);
    QVERIFY(QTest::qWaitForWindowExposed(log.get()));
    // The list gets its mouse events through its viewport, and visualItemRect gives coordinates
    // relative to it.
    QWidget *viewport = log->fileList()->viewport();
    const QRect firstRow = log->fileList()->visualItemRect(log->fileList()->topLevelItem(0));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, firstRow.center());
    // Lets everything the click has queued run before the state is checked.
    QCoreApplication::processEvents();
    QCOMPARE(log->fileList()->selectedItems().size(), 1);
    QVERIFY(AllMenuItemsEnabled(*log, true));
    QCOMPARE(log->statusText(), QStringLiteral("not jet uploadet"));

    // Five pixels above the lower edge lies well below the only row, so this click hits no item.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(firstRow.center().x(), viewport->height() - 5));
    QCoreApplication::processEvents();
    QVERIFY(log->fileList()->selectedItems().isEmpty());
    QVERIFY(AllMenuItemsEnabled(*log, false));
    Q_UNUSED(file);
}

void TestLedgerViewer::opensProgramsInTheirFolderAndOtherFilesOnTheDesktop()
{
    // The script writes its working folder to a relative file name. Both the place of that file
    // and its content therefore tell where the program was started.
    const QString program = makeFile(QStringLiteral("bin/tool.sh"), "#!/bin/sh\npwd > started-in\n");
    // The execute right is what sets the script apart from notes.txt, which is handed to the
    // desktop instead.
    QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString text = makeFile(QStringLiteral("bin/notes.txt"));

    const auto log = showViewer(m_root + QStringLiteral("bin/"));
    Select(*log, {text, program});
    Action(*log, "openAction")->trigger(); // the first selected row in list order
    const QString first = RowPaths(*log).at(0);
    // Only the first selected row is opened and the list order is not known. If that was the text
    // file, the program still has to be started by a second command; otherwise it is already
    // running.
    if (first == text) {
        QCOMPARE(m_urlCatcher.urls, QList<QUrl>{QUrl::fromLocalFile(text)});
        Select(*log, {program});
        Action(*log, "openAction")->trigger();
    }
    const QString marker = m_root + QStringLiteral("bin/started-in");
    // The program runs on its own beside the test. The shell creates the file before pwd writes to
    // it, so the size is awaited and not mere existence.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 10000);
    QFile started(marker);
    QVERIFY(started.open(QIODevice::ReadOnly));
    // trimmed drops the line break printed by pwd, and the canonical path allows for a temporary
    // folder that is reached through a link.
    QCOMPARE(QString::fromUtf8(started.readAll()).trimmed(), QFileInfo(m_root + QStringLiteral("bin")).canonicalFilePath());

    Select(*log, {text});
    m_urlCatcher.urls.clear();
    log->openSelectedFile();
    QCOMPARE(m_urlCatcher.urls, QList<QUrl>{QUrl::fromLocalFile(text)});
    QVERIFY(m_requests.isEmpty());
    // No busy cursor may be left behind once the command has ended.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // A file that vanished since the refresh is reported, not handed on.
    QVERIFY(QFile::remove(text));
    m_urlCatcher.urls.clear();
    log->openSelectedFile();
    QVERIFY(m_urlCatcher.urls.isEmpty());
    QCOMPARE(m_requests.size(), 1);
    QVERIFY(m_requests[0].text.contains(text));
}

void TestLedgerViewer::showsProperties()
{
    const QString file = makeFile(QStringLiteral("page.html"), "<html></html>");
    // These four rights make up the "rw-r--r--" expected below: read and write for the owner, read
    // for group and others.
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther));
    const auto log = showViewer(file);
    // Triggering a disabled QAction does nothing, so no dialog may exist afterwards.
    Action(*log, "propertiesAction")->trigger(); // disabled: nothing selected
    QVERIFY(!log->findChild<FilePropertiesDialog *>());
    Select(*log, {file});
    Action(*log, "propertiesAction")->trigger();
    auto *dialog = log->findChild<FilePropertiesDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QStringList values;
    // Gathers all label texts regardless of their place, so the checks do not depend on the
    // layout. The content "<html></html>" has 6 + 7 = 13 characters, hence "13 Bytes".
    for (QLabel *label : dialog->findChildren<QLabel *>())
        values << label->text();
    QVERIFY2(values.contains(file), qPrintable(values.join(u'\n')));
    QVERIFY(values.contains(QStringLiteral("13 Bytes")));
    QVERIFY(values.contains(QStringLiteral("rw-r--r--")));
    QVERIFY(values.contains(QStringLiteral("HTML document (text/html)")));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Properties of page.html"));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    dialog->close();
}

// The run does not follow a link to a folder, so the viewer does not list what lies there
// either; a link to a file is a file for both.
void TestLedgerViewer::linkedFoldersAreNotListed_data()
{
    QTest::addColumn<bool>("subfolders");
    QTest::newRow("folder only") << false;
    QTest::newRow("with subfolders") << true;
}

void TestLedgerViewer::linkedFoldersAreNotListed()
{
    QFETCH(bool, subfolders);
    // Lies outside m_root, so outside.txt can get into the list only by way of a link.
    QTemporaryDir elsewhere;
    QVERIFY(WriteBytes(elsewhere.filePath(QStringLiteral("outside.txt")), "data"));
    const QString own = makeFile(QStringLiteral("sub/own.txt"));
    QVERIFY(QFile::link(elsewhere.path(), m_root + QStringLiteral("linked")));
    // The second link lies one level down, to be met only by a walk through subfolders.
    QVERIFY(QFile::link(elsewhere.path(), m_root + QStringLiteral("sub/linked")));
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("outside.txt")), m_root + QStringLiteral("file-link.txt")));

    const auto log = showViewer(m_root, subfolders);
    // Already in sorted order, as "file-link.txt" comes before "sub/own.txt"; only the paths read
    // from the list need sorting.
    QStringList expected{m_root + QStringLiteral("file-link.txt")};
    if (subfolders)
        expected << own;
    QStringList paths = RowPaths(*log);
    paths.sort();
    QCOMPARE(paths, expected);
}

// A name that is not valid UTF-8 shows replacement characters, while every command reaches
// the file and the entry under the name's own bytes.
void TestLedgerViewer::nameThatIsNotUtf8IsShownAndActedOn()
{
    // The byte E4 followed by a dot is no valid UTF-8, so no QString converts back to this name
    // and the path has to be kept as bytes.
    const QByteArray path = QFile::encodeName(m_root) + "Bericht_\xe4.txt";
    {
        QFile file;
        // fopen takes the raw bytes, whereas a QFile name would have to pass through a QString.
        // AutoCloseHandle closes the handle at the end of the block.
        QVERIFY(file.open(::fopen(path.constData(), "w"), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(file.write("Latin-1"), 7);
    }
    // The Upload helper encodes a QString and would miss this file, so its two steps are repeated
    // here with the bytes.
    QVERIFY(!UploadLedger::CheckUpload(path, Job));
    UploadLedger::LogUploadResult(path, Job, QString());
    const QString ledger = m_root + QStringLiteral("tarvex.log");
    const QByteArray section = "Website - Bericht_\xe4.txt";

    const auto log = showViewer(m_root);
    const QString shown = m_root + QStringLiteral("Bericht_\uFFFD.txt");
    QVERIFY2(RowPaths(*log).contains(shown), qPrintable(RowPaths(*log).join(u'|')));
    QCOMPARE(StateOf(*log, shown), 0);

    // Selected anew before each menu command, because the refresh that follows a stop or enable
    // clears the selection.
    Select(*log, {shown});
    Action(*log, "stopAction")->trigger();
    QCOMPARE(Ledger(ledger).sectionEntries(section).first(), (std::pair<QString, QString>{"Stop", "1"}));
    QCOMPARE(StateOf(*log, shown), 7);

    Select(*log, {shown});
    Action(*log, "openAction")->trigger();
    QCOMPARE(m_urlCatcher.urls.size(), 1);
    // %E4 is the original byte. Had the shown name been used, the replacement character would
    // appear here as %EF%BF%BD.
    QVERIFY2(m_urlCatcher.urls[0].toEncoded().endsWith("/Bericht_%E4.txt"), m_urlCatcher.urls[0].toEncoded().constData());

    Select(*log, {shown});
    // Removing keeps the stop flag, so the file is enabled first; otherwise its section would
    // remain in the ledger.
    Action(*log, "enableAction")->trigger();
    Select(*log, {shown});
    Action(*log, "removeAction")->trigger();
    QVERIFY(!Ledger(ledger).sectionExists(section));
    QVERIFY(m_requests.isEmpty());
    ::unlink(path.constData()); // QTemporaryDir cannot name what is not UTF-8
}

// The moc include that follows is needed because the Q_OBJECT classes are defined in this source
// file and not in a header.
QTEST_MAIN(TestLedgerViewer)
#include "tst_ledgerviewer.moc"
