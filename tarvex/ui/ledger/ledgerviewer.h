#pragma once

#include "ledger/ledgerentry.h"

#include <QIcon>
#include <QItemSelection>
#include <QList>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

// The upload ledger viewer: lists the local files of one job's source with the state the ledger
// holds for each, and lets the user open a file, show its properties, stop or enable it, mark
// it copy-always or copy-only-if-changed, and remove its entry. A separate, non-modal window,
// created hidden; the main window sets the three Log* values and shows it.
class LedgerViewer : public QWidget {
    Q_OBJECT

public:
    explicit LedgerViewer(QWidget *parent = nullptr);

    // Handed over by the main window before it shows the viewer, read on every refresh.
    QString LogSource; // a file path, or a folder path ending with the folder separator
    bool LogSubfolders = false;
    QString LogJobName; // first half of every ledger section name read or edited here

    // Sets the three values, then shows the viewer, or refreshes it when already visible.
    void showJob(const QString &source, bool subfolders, const QString &jobName);

    // Item data of column 0 in fileList.
    static constexpr int StateIndexRole = Qt::UserRole + 1; // picture index of statePictures
    static constexpr int FileIconRole = Qt::UserRole + 2;   // index into fileIcons
    // The file's path as the file system's bytes; the row's text shows it decoded.
    static constexpr int FilePathRole = Qt::UserRole + 3;

    QString statusText() const; // the status bar's one panel

    // The list of files, its row pictures (for the tests that check them) and the row menu's
    // actions, which are found by their object names ("stopAction", "copyAlwaysAction", ...).
    QTreeWidget *fileList() const { return m_fileList; }
    const QList<QIcon> &fileIcons() const { return m_fileIcons; }
    const QList<QIcon> &statePictures() const { return m_statePictures; }

public Q_SLOTS:
    void FormShow(); // rebuilds the whole list
    // End of a job run: refreshes the list when visible and showing exactly that job.
    void runEnded(const QString &jobName);

    void openSelectedFile(); // open the first selected file
    void showProperties();
    void stopSelected();
    void enableSelected();
    void copyAlwaysSelected();
    void copyIfChangedSelected();
    void removeSelectedEntries();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void createList();
    void createMenu();
    void createActions();
    void FormResize();
    void GetFolder(const QByteArray &folder);
    void GetFile(const QByteArray &path, int row); // row -1 appends a new row
    QIcon rowIcon(int stateIndex, int fileIconIndex) const;
    QIcon GetAssociatedIcon(const QString &fileName) const;
    void onSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void showRowStatus(QTreeWidgetItem *item);
    void updateMenuAfterClick();
    void enableMenuItems(bool enabled);
    void runLedgerCommand(EntryChange change, bool refreshAfterwards);
    static QByteArray pathOf(const QTreeWidgetItem *item);
    QByteArray firstSelectedPath() const;
    void openFile(const QByteArray &path);

    QTreeWidget *m_fileList = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QList<QIcon> m_fileIcons; // one file icon per row, filled by each refresh
    QList<QIcon> m_statePictures; // the fifteen fixed pictures (LedgerRow::Image)
    QAction *m_refreshAction = nullptr; // F5: refresh
    QAction *m_removeKeyAction = nullptr; // Delete: remove the selected entries
    QMenu *m_rowMenu = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_propertiesAction = nullptr;
    QAction *m_stopAction = nullptr;
    QAction *m_enableAction = nullptr;
    QAction *m_copyAlwaysAction = nullptr;
    QAction *m_copyIfChangedAction = nullptr;
    QAction *m_removeAction = nullptr;
    QLabel *m_statusPanel = nullptr;
    bool m_rebuilding = false;
    bool m_placed = false;
};
