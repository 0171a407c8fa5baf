/*
 * Shows the ledger state of one job's files in a window and lets the user change it. showJob
 * stores the job; FormShow then empties the list and fills it again through GetFolder or GetFile,
 * which ask UploadLedger about each path. Menu commands go through runLedgerCommand, which edits
 * the ledger for the selected rows and redraws them. Paths are handled as bytes from the folder
 * walk to the ledger and the program start, and are turned into QString for display. Rows refer to
 * pictures by index, so m_statePictures and m_fileIcons have to stay in step with the list.
 */
#include "ui/ledger/ledgerviewer.h"

#include "common/lang.h"
#include "common/messageerror.h"
#include "common/paths.h"
#include "common/ui/userdialogs.h"
#include "ledger/uploadledger.h"
#include "ui/ledger/fileproperties.h"
#include "ui/ledger/ledgerimages.h"
#include "ui/ledger/ledgerrow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QStatusBar>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace LedgerRow;

namespace {

enum Column { FileColumn, ChangedColumn, SizeColumn, LastUploadColumn, ColumnCount };

// In logical pixels: a row icon is two pictures and a gap, 2 * 16 + 2 = 34 wide.
constexpr int PictureSize = 16;
constexpr int PictureGap = 2;

// The hourglass cursor for as long as it lives.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor twice for one override, so copying is ruled out.
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// A file's path as the windows show it; names that are not valid UTF-8 show replacement
// characters.
QString Shown(const QByteArray &path)
{
    return QString::fromUtf8(path);
}

// stat follows links, so a link to nothing counts as gone even though the folder walk lists it as
// a file.
bool IsExistingFile(const QByteArray &path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// What the folder walk makes of an entry, by the run's rule: a link to a folder is not
// followed (neither listed nor entered); a link to anything else, or to nothing, is a file.
enum class EntryKind { File, Folder, LinkedFolder };

EntryKind KindOf(const QByteArray &path, unsigned char type)
{
    struct stat info {};
    // Some file systems do not report a type in the directory entry, so it is looked up. lstat is
    // needed here because stat would look through a link and hide it. If the lookup fails, the
    // entry ends up as a file.
    if (type == DT_UNKNOWN && ::lstat(path.constData(), &info) == 0)
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    if (type == DT_DIR)
        return EntryKind::Folder;
    // Only a link needs this second look at its target; a broken one fails stat and falls through
    // to File.
    if (type == DT_LNK && ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return EntryKind::LinkedFolder;
    return EntryKind::File;
}

// A URL for the desktop's opener that keeps the name's bytes: a name that is not valid UTF-8
// goes percent-encoded byte by byte.
QUrl UrlOf(const QByteArray &path)
{
    if (QByteArrayView(path).isValidUtf8())
        return QUrl::fromLocalFile(QString::fromUtf8(path));
    // The slash is left out of the encoding so the path keeps its folders. A byte E4 in a name
    // becomes %E4.
    return QUrl(QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/")));
}

// Starts a program in its own folder, detached; the path is given as bytes, so any name works.
bool StartDetached(const QByteArray &program, const QByteArray &folder)
{
    // Two forks detach the program: the first child exits at once and is collected below, and the
    // grandchild passes to the system, so no zombie stays behind for this process.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            // The folder is changed in the grandchild, so this application's own working directory
            // stays as it is.
            if (::chdir(folder.constData()) == 0) {
                char *const arguments[] = {const_cast<char *>(program.constData()), nullptr};
                ::execv(program.constData(), arguments);
            }
            ::_exit(127);
        }
        ::_exit(0);
    }
    // The first child exits right after its fork, so this wait is short. A signal can interrupt
    // it, in which case it is repeated.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QString ErrorTitle()
{
    return LangText(QStringLiteral("Error"), QStringLiteral("Fehler"));
}

} // namespace

LedgerViewer::LedgerViewer(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    FormCreate();
}

// The order matters: createMenu takes its icons from m_statePictures, and a resize lays out both
// the list and the status bar, so they exist before the window gets its size.
void LedgerViewer::FormCreate()
{
    m_statePictures = LedgerImageList();
    createList();
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setSizeGripEnabled(true);
    m_statusPanel = new QLabel(m_statusBar);
    m_statusPanel->setTextFormat(Qt::PlainText);
    // With the ignored width a long message cannot force the window wider; the tool tip set in
    // showRowStatus holds the whole text.
    m_statusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_statusBar->addWidget(m_statusPanel, 1);
    createMenu();
    createActions();
    resize(600, 400);
}

void LedgerViewer::createList()
{
    m_fileList = new QTreeWidget(this);
    m_fileList->setObjectName(QStringLiteral("fileList"));
    m_fileList->setRootIsDecorated(false);
    m_fileList->setItemsExpandable(false);
    // Every row has the same height, so the view need not measure each one in a long list.
    m_fileList->setUniformRowHeights(true);
    m_fileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_fileList->setTextElideMode(Qt::ElideMiddle);
    // Must match the size of the pixmaps that rowIcon paints, or the view would scale or crop
    // them.
    m_fileList->setIconSize(QSize(2 * PictureSize + PictureGap, PictureSize));
    m_fileList->setColumnCount(ColumnCount);

    // The columns' standard widths, widened where the font is too large for a whole date in them.
    const int widestDate = m_fileList->fontMetrics().horizontalAdvance(
        DisplayedDateTime(QStringLiteral("28.12.2000 12:58:58")));
    // With a date 130 pixels wide the English column becomes 146, as 130 + 16 exceeds 140; a
    // narrower date keeps the standard width.
    const int dateWidth = std::max(IsEnglish() ? 140 : 120, widestDate + 16);
    QTreeWidgetItem *header = m_fileList->headerItem();
    header->setText(FileColumn, LangText(QStringLiteral("file"), QStringLiteral("Datei")));
    header->setText(ChangedColumn, LangText(QStringLiteral("changed on"), QStringLiteral("Geändert am")));
    header->setText(SizeColumn, LangText(QStringLiteral("size"), QStringLiteral("Grösse")));
    header->setText(LastUploadColumn, LangText(QStringLiteral("last upload"), QStringLiteral("Letzter upload")));
    header->setTextAlignment(ChangedColumn, Qt::AlignRight | Qt::AlignVCenter);
    header->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);

    QHeaderView *columns = m_fileList->header();
    columns->setSectionsClickable(false);
    columns->setSectionsMovable(false);
    columns->setStretchLastSection(false);
    // The file column takes whatever width the fixed columns leave over.
    columns->setSectionResizeMode(FileColumn, QHeaderView::Stretch);
    columns->resizeSection(ChangedColumn, dateWidth);
    columns->resizeSection(SizeColumn, 100);
    columns->resizeSection(LastUploadColumn, dateWidth);

    m_fileList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is looked up when the signal arrives, so it may be created after this connection.
    // The position is relative to the viewport and has to be mapped from there.
    connect(m_fileList, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        m_rowMenu->popup(m_fileList->viewport()->mapToGlobal(position));
    });
    connect(m_fileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LedgerViewer::onSelectionChanged);
    connect(m_fileList, &QTreeWidget::itemDoubleClicked, this, &LedgerViewer::openSelectedFile);
    // Mouse events of an item view go to its viewport, so a filter on the list itself would not
    // see the release.
    m_fileList->viewport()->installEventFilter(this);
}

void LedgerViewer::createMenu()
{
    m_rowMenu = new QMenu(this);
    m_rowMenu->setObjectName(QStringLiteral("rowMenu"));
    // Creates one menu entry and connects it. The picture is an index into m_statePictures, and
    // the captions are UTF-8 because the German ones contain umlauts.
    auto item = [this](LedgerRow::Image image, const char *name, const char *english, const char *german,
                       void (LedgerViewer::*handler)()) {
        QAction *action = m_rowMenu->addAction(m_statePictures.at(image),
                                                LangText(QString::fromUtf8(english), QString::fromUtf8(german)));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    m_openAction = item(ImageOpen, "openAction", "open", "Öffnen", &LedgerViewer::openSelectedFile);
    m_propertiesAction = item(ImageProperties, "propertiesAction", "properties", "Eigenschaften", &LedgerViewer::showProperties);
    m_rowMenu->addSeparator();
    m_stopAction = item(ImageStopped, "stopAction", "stop", "Stop", &LedgerViewer::stopSelected);
    m_enableAction = item(ImageUploaded, "enableAction", "enable", "Aktivieren", &LedgerViewer::enableSelected);
    m_rowMenu->addSeparator();
    m_copyAlwaysAction = item(ImageCopyAlways, "copyAlwaysAction", "copy always", "Immer kopieren", &LedgerViewer::copyAlwaysSelected);
    m_copyIfChangedAction = item(ImageCopyIfChanged, "copyIfChangedAction", "copy only if changed", "Nur bei Änderungen kopieren", &LedgerViewer::copyIfChangedSelected);
    m_rowMenu->addSeparator();
    m_removeAction = item(ImageRemove, "removeAction", "remove", "Entfernen", &LedgerViewer::removeSelectedEntries);
    // Nothing is selected yet. This call touches all seven actions, so it has to follow their
    // creation.
    enableMenuItems(false);
}

void LedgerViewer::createActions()
{
    // These two actions appear in no menu. They have to be added to the window, as below, for
    // their shortcuts to work.
    m_refreshAction = new QAction(QStringLiteral("Refresh"), this);
    m_refreshAction->setObjectName(QStringLiteral("refreshAction"));
    m_refreshAction->setShortcut(Qt::Key_F5);
    connect(m_refreshAction, &QAction::triggered, this, &LedgerViewer::FormShow);
    m_removeKeyAction = new QAction(this);
    m_removeKeyAction->setObjectName(QStringLiteral("removeKeyAction"));
    m_removeKeyAction->setShortcut(Qt::Key_Delete);
    // The key is not switched off with the menu entries; without a selection the command finds no
    // row and changes nothing.
    connect(m_removeKeyAction, &QAction::triggered, this, &LedgerViewer::removeSelectedEntries);
    addAction(m_refreshAction);
    addAction(m_removeKeyAction);
}

void LedgerViewer::showJob(const QString &source, bool subfolders, const QString &jobName)
{
    LogSource = source;
    LogSubfolders = subfolders;
    LogJobName = jobName;
    // A visible window gets no show event from show(), so the list is loaded directly. A hidden
    // one loads through showEvent, which avoids filling it twice.
    if (isVisible()) {
        FormShow();
        raise();
        activateWindow();
    } else {
        show();
    }
}

QString LedgerViewer::statusText() const
{
    return m_statusPanel->text();
}

void LedgerViewer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimized window is
    // restored; that is no reason to rebuild the list.
    if (event->spontaneous())
        return;
    // Centred over the parent's window the first time only, so a position the user chose later is
    // kept.
    if (!m_placed && parentWidget()) {
        move(parentWidget()->window()->frameGeometry().center() - rect().center());
        m_placed = true;
    }
    FormShow();
}

void LedgerViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

// The list fills the window above the status bar.
void LedgerViewer::FormResize()
{
    // List and status bar share this height, so together they fill the window without overlapping.
    const int statusHeight = m_statusBar->sizeHint().height();
    m_fileList->setGeometry(0, 0, width(), height() - statusHeight);
    m_statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
}

bool LedgerViewer::eventFilter(QObject *watched, QEvent *event)
{
    // The view settles the selection of a click on the release of the button, so the click is
    // handled once the release has been dealt with.
    if (watched == m_fileList->viewport() && event->type() == QEvent::MouseButtonRelease)
        QMetaObject::invokeMethod(this, &LedgerViewer::updateMenuAfterClick, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void LedgerViewer::FormShow()
{
    // Clearing the list changes the selection. The flag keeps onSelectionChanged from showing the
    // status of rows that are being deleted and from enabling the menu again.
    m_rebuilding = true;
    m_fileList->clear();
    m_rebuilding = false;
    enableMenuItems(false);
    // The rows hold indexes into this list, so it is emptied only after they are gone and filled
    // again along with the new ones.
    m_fileIcons.clear();
    setWindowTitle(LangText(QStringLiteral("Upload log for "), QStringLiteral("Upload-Protokoll für "))
                   + LogJobName);
    if (LogSource.isEmpty())
        return;
    // The path's form alone decides, without a look at the disk, so a single source file that has
    // vanished still gets its row.
    if (IsFolderPath(LogSource))
        GetFolder(QFile::encodeName(LogSource));
    else
        GetFile(QFile::encodeName(LogSource), -1);
}

void LedgerViewer::runEnded(const QString &jobName)
{
    // A hidden window needs no refresh, because showing it loads the list anyway.
    if (isVisible() && jobName == LogJobName)
        FormShow();
}

// Every entry of the folder in the file system's order, hidden ones included; subfolders
// depth first when asked, but never those whose name begins with a dot, and never a link to a
// folder: the job run does not follow those either.
void LedgerViewer::GetFolder(const QByteArray &folder)
{
    // The separator lets each name be appended directly below.
    const QByteArray base = WithTrailingSeparator(folder);
    DIR *listing = ::opendir(base.constData());
    // A folder that cannot be opened adds no rows, and the walk goes on with its siblings.
    if (!listing)
        return;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        // Without this the walk would enter the same folder again and climb to its parent.
        if (name == "." || name == "..")
            continue;
        const QByteArray path = base + name;
        const EntryKind kind = KindOf(path, entry->d_type);
        if (kind == EntryKind::File)
            GetFile(path, -1);
        else if (kind == EntryKind::Folder && LogSubfolders && !name.startsWith('.'))
            GetFolder(path);
    }
    ::closedir(listing);
}

// A negative row appends a new one; otherwise that row is redrawn in place. Redrawing reuses the
// path and file icon stored at creation, so m_fileIcons does not grow.
void LedgerViewer::GetFile(const QByteArray &path, int row)
{
    const QString shownPath = Shown(path);
    if (IsHiddenLogFile(FileNameOf(shownPath)))
        return;
    const LedgerEntry entry = UploadLedger::CheckFile(LogJobName, path);
    // The state compares the fingerprint in the ledger with one taken from the file now.
    const int state = StateIndex(entry, UploadLedger::GetFileInfo(path), IsExistingFile(path));

    QTreeWidgetItem *item = nullptr;
    if (row < 0) {
        item = new QTreeWidgetItem(m_fileList);
        const QIcon fileIcon = GetAssociatedIcon(FileNameOf(shownPath));
        // The theme may have no icon for the type, and the plain document stands in, so each row
        // has an icon at its index.
        m_fileIcons << (fileIcon.isNull() ? m_statePictures.at(ImageDocument) : fileIcon);
        item->setData(FileColumn, FileIconRole, int(m_fileIcons.size() - 1));
        // The exact bytes are stored besides the visible text, which may contain replacement
        // characters and then could not lead back to the file.
        item->setData(FileColumn, FilePathRole, path);
        item->setTextAlignment(ChangedColumn, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    } else {
        item = m_fileList->topLevelItem(row);
    }
    // The state is kept with the row because showRowStatus needs it later for the status text.
    item->setData(FileColumn, StateIndexRole, state);
    item->setIcon(FileColumn, rowIcon(state, item->data(FileColumn, FileIconRole).toInt()));
    item->setText(FileColumn, shownPath);
    item->setText(ChangedColumn, DisplayedDateTime(entry.fileDate()));
    item->setText(SizeColumn, entry.fileSize());
    item->setText(LastUploadColumn, DisplayedDateTime(entry.lastUpdate));
}

// The state picture followed by the file's icon, side by side in one icon.
QIcon LedgerViewer::rowIcon(int stateIndex, int fileIconIndex) const
{
    QIcon icon;
    // One pixmap for normal and one for double resolution: 34 x 16 and 68 x 32.
    for (int scale : {1, 2}) {
        const int size = PictureSize * scale;
        QPixmap pixmap((2 * PictureSize + PictureGap) * scale, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.drawPixmap(0, 0, m_statePictures.at(stateIndex).pixmap(size, size));
        // The second picture starts after the first and the gap, at 18 or, doubled, at 36.
        painter.drawPixmap((PictureSize + PictureGap) * scale, 0,
                           m_fileIcons.at(fileIconIndex).pixmap(size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The desktop theme's icon for the file's type as told by its name; a null icon when the
// theme has none.
QIcon LedgerViewer::GetAssociatedIcon(const QString &fileName) const
{
    // Matching by name alone opens no file, so it works for vanished files too.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    return icon;
}

void LedgerViewer::onSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    if (m_rebuilding)
        return;
    // The status bar tells about the row the user acted on last: the current row when the
    // change touched it, else the last row changed.
    const QModelIndex current = m_fileList->currentIndex();
    if (current.isValid() && (selected.contains(current) || deselected.contains(current))) {
        // The list is flat, so the row of the index is the number of the top-level item.
        showRowStatus(m_fileList->topLevelItem(current.row()));
        return;
    }
    // Clicking a selected row with Ctrl held selects nothing new, and the row just deselected is
    // then the one described.
    const QItemSelection &changed = selected.isEmpty() ? deselected : selected;
    if (!changed.isEmpty())
        showRowStatus(m_fileList->topLevelItem(changed.last().bottom()));
}

// Enables the menu even when the row was just deselected; after a mouse click updateMenuAfterClick
// sets it by the selection that remains.
void LedgerViewer::showRowStatus(QTreeWidgetItem *item)
{
    enableMenuItems(true);
    // The entry is read from the ledger again, while the state is the one the row displays.
    const LedgerEntry entry = UploadLedger::CheckFile(LogJobName, pathOf(item));
    m_statusPanel->setText(LedgerRow::statusText(entry, item->data(FileColumn, StateIndexRole).toInt()));
    m_statusPanel->setToolTip(m_statusPanel->text());
}

// Runs from the event queue after the release, when the selection is final; a click that cleared
// it disables the menu.
void LedgerViewer::updateMenuAfterClick()
{
    enableMenuItems(!m_fileList->selectedItems().isEmpty());
}

void LedgerViewer::enableMenuItems(bool enabled)
{
    for (QAction *action : {m_openAction, m_propertiesAction, m_stopAction, m_enableAction, m_copyAlwaysAction, m_copyIfChangedAction, m_removeAction})
        action->setEnabled(enabled);
}

// Applies one ledger edit to every selected row in list order and redraws each row. A ledger
// that cannot be written stops the command; the rows handled before keep their new state.
void LedgerViewer::runLedgerCommand(EntryChange change, bool refreshAfterwards)
{
    try {
        // Editing and redrawing neither add nor remove rows, so the row numbers and the selection
        // hold throughout the loop.
        for (int row = 0; row < m_fileList->topLevelItemCount(); ++row) {
            QTreeWidgetItem *item = m_fileList->topLevelItem(row);
            if (!item->isSelected())
                continue;
            const QByteArray path = pathOf(item);
            UploadLedger::CheckFile(LogJobName, path, change);
            // Reads the entry back after the edit, so the row shows what the ledger now says.
            GetFile(path, row);
        }
    } catch (const MessageError &error) {
        UserDialogs::ShowError(this, ErrorTitle(), error.message());
        return;
    }
    // The rebuild waits for the end of the loop because it deletes the items the loop walks over.
    // It also clears the selection.
    if (refreshAfterwards)
        FormShow();
}

void LedgerViewer::stopSelected()
{
    // Only the named flag is part of the change, so stopping a file does not ask for a change of
    // its copy-always setting, and the reverse holds for the commands below.
    runLedgerCommand({.stop = FlagChange::Set}, true);
}

void LedgerViewer::enableSelected()
{
    runLedgerCommand({.stop = FlagChange::Clear}, true);
}

void LedgerViewer::copyAlwaysSelected()
{
    runLedgerCommand({.always = FlagChange::Set}, true);
}

void LedgerViewer::copyIfChangedSelected()
{
    runLedgerCommand({.always = FlagChange::Clear}, true);
}

void LedgerViewer::removeSelectedEntries()
{
    // Without the rebuild the rows stay where they are and remain selected; runLedgerCommand has
    // already redrawn them from the ledger.
    runLedgerCommand({.remove = true}, false);
}

QByteArray LedgerViewer::pathOf(const QTreeWidgetItem *item)
{
    return item->data(FileColumn, FilePathRole).toByteArray();
}

// With several rows selected, the topmost one counts, whatever the order of the clicks; an empty
// result means no selection.
QByteArray LedgerViewer::firstSelectedPath() const
{
    for (int row = 0; row < m_fileList->topLevelItemCount(); ++row) {
        if (m_fileList->topLevelItem(row)->isSelected())
            return pathOf(m_fileList->topLevelItem(row));
    }
    return QByteArray();
}

void LedgerViewer::openSelectedFile()
{
    const QByteArray path = firstSelectedPath();
    if (!path.isEmpty())
        openFile(path);
}

// A program is started in its own folder; any other file goes to the desktop's application
// for its type.
void LedgerViewer::openFile(const QByteArray &path)
{
    struct stat info {};
    bool opened = false;
    // A path that cannot be examined leaves opened false and ends in the message below.
    if (::stat(path.constData(), &info) == 0) {
        BusyCursor busy;
        // Folders usually carry the execute bit too, so the test for a regular file must come
        // first.
        if (S_ISREG(info.st_mode) && ::access(path.constData(), X_OK) == 0)
            opened = StartDetached(path, FolderOf(path));
        else
            opened = QDesktopServices::openUrl(UrlOf(path));
    }
    if (!opened)
        UserDialogs::ShowError(this, ErrorTitle(),
                               LangText(QStringLiteral("%1 cannot be opened."),
                                        QStringLiteral("%1 kann nicht geöffnet werden."))
                                   .arg(Shown(path)));
}

void LedgerViewer::showProperties()
{
    const QByteArray path = firstSelectedPath();
    if (path.isEmpty())
        return;
    // This also turns folders away, since IsExistingFile accepts only entries that are not
    // directories.
    if (!IsExistingFile(path)) {
        UserDialogs::ShowError(this, ErrorTitle(),
                               LangText(QStringLiteral("%1 does not exist."),
                                        QStringLiteral("%1 existiert nicht."))
                                   .arg(Shown(path)));
        return;
    }
    BusyCursor busy;
    auto *dialog = new FilePropertiesDialog(Shown(path), this);
    // The dialog is shown without blocking and nothing keeps a pointer to it, so it deletes itself
    // when closed; several can be open at once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
