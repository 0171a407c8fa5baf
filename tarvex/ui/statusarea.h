#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>

class BarPopupMenu;
class QAction;
class QLabel;
class QMainWindow;
class QSystemTrayIcon;
struct RunStatus;
struct TransferProgress;

// The main window's status line (panel 0 the animated status icon, panel 1 the status text,
// panel 2 the host during a transfer) and the tray icon with its menu, which stands in for the
// window while it is minimized.
class StatusArea : public QObject {
    Q_OBJECT
public:
    explicit StatusArea(QMainWindow &window);

    // One status tick during a run: the upload animation; the run owns the panels.
    void showUploading();
    // One idle status tick: the scheduler's state in panel 1 and the icon.
    void showIdle(bool schedulerOn);
    // What the run is doing: while connecting, "connecting: <host> as <user>" across the whole
    // line; while sending, the local path in panel 1 (400 wide) and the host in panel 2 (50 wide).
    void showRunStatus(const RunStatus &status);
    // During a large file's transfer: its path with percent and rate in panel 1.
    void showProgress(const TransferProgress &progress);
    void showSchedulerSwitch(bool on);

    void minimizeToTray();
    void restoreFromTray();
    void hideTrayIcon();
    bool inTray() const { return m_inTray; }

    int animationFrame() const { return m_frame; }
    void setAnimationFrame(int frame) { m_frame = frame; }
    const QList<QPixmap> &animationPictures() const { return m_pictures; }

Q_SIGNALS:
    void schedulerToggleRequested();
    void helpRequested();
    void aboutRequested();
    void exitRequested();

private:
    void createStatusLine();
    void createTray();
    void setTexts();
    void showStatusFrame(int image, const QString &tip);
    void leaveTray();
    void showTrayMenu();

    QMainWindow &m_window;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_hostText = nullptr;
    QList<QPixmap> m_pictures;
    int m_frame = 0;

    QSystemTrayIcon *m_trayIcon = nullptr;
    bool m_inTray = false;
    BarPopupMenu *m_trayMenu = nullptr;
    QAction *m_restoreAction = nullptr;
    QAction *m_schedulerAction = nullptr;
    QAction *m_helpAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_exitAction = nullptr;
};
