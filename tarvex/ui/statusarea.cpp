/*
 * Drives the status line and the tray icon together, so both show the same picture and hint. Each
 * tick asks AnimateStatus for an image and the next counter value, passes the image through
 * showStatusFrame and keeps the counter in m_frame, which the upload and clock animations share.
 * Run and progress reports change only the text panels, so they can arrive between ticks without
 * disturbing the animation. Restoring the window is handled here, while the other tray menu
 * choices leave as signals for the owner to act on.
 */
#include "ui/statusarea.h"

#include "engine/jobrunner.h"
#include "engine/transferprogress.h"
#include "ui/barpopupmenu.h"
#include "ui/pageparts.h"
#include "ui/pictures.h"
#include "ui/statusdisplay.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QSystemTrayIcon>

namespace {

constexpr int StatusIconPanelWidth = 19;
constexpr int TransferPathPanelWidth = 400;
constexpr int TransferHostPanelWidth = 50;

} // namespace

StatusArea::StatusArea(QMainWindow &window) : QObject(&window), m_window(window)
{
    setObjectName(QStringLiteral("statusArea"));
    createStatusLine();
    createTray();
    // Comes after createTray because it writes through the action pointers, which are null until
    // then.
    setTexts();
}

void StatusArea::createStatusLine()
{
    QStatusBar *statusLine = m_window.statusBar();
    statusLine->setSizeGripEnabled(false);
    m_statusIcon = new QLabel(statusLine);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_statusIcon->setFixedSize(StatusIconPanelWidth, 16);
    // The margins take 2 and 1 of the 19 pixels, leaving 16 by 16 for the picture.
    m_statusIcon->setContentsMargins(2, 0, 1, 0);
    m_statusText = new QLabel(statusLine);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_hostText = new QLabel(statusLine);
    m_hostText->setObjectName(QStringLiteral("hostText"));
    m_hostText->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_hostText->hide();
    statusLine->addWidget(m_statusIcon);
    // The stretch of 1 gives the text all spare width, so the host panel stays at the right edge.
    statusLine->addWidget(m_statusText, 1);
    statusLine->addWidget(m_hostText);
    m_pictures = Pictures::AniIcons();
}

void StatusArea::createTray()
{
    m_trayMenu = new BarPopupMenu(QStringLiteral("Tarvex"), &m_window);
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    m_trayMenu->addSeparator();
    m_restoreAction = m_trayMenu->addAction(Pictures::MenuIcon(3), QString(), this, &StatusArea::restoreFromTray);
    m_restoreAction->setObjectName(QStringLiteral("restoreAction"));
    // Nothing to restore while the window is showing; minimizeToTray enables the entry.
    m_restoreAction->setEnabled(false);
    m_trayMenu->addSeparator();
    m_schedulerAction = m_trayMenu->addAction(QString(), this, &StatusArea::schedulerToggleRequested);
    m_schedulerAction->setObjectName(QStringLiteral("schedulerAction"));
    m_schedulerAction->setCheckable(true);
    m_trayMenu->addSeparator();
    m_helpAction = m_trayMenu->addAction(Pictures::MenuIcon(1), QString(), this, &StatusArea::helpRequested);
    m_helpAction->setObjectName(QStringLiteral("trayHelpAction"));
    m_aboutAction = m_trayMenu->addAction(Pictures::MenuIcon(2), QString(), this, &StatusArea::aboutRequested);
    m_aboutAction->setObjectName(QStringLiteral("trayAboutAction"));
    m_trayMenu->addSeparator();
    m_exitAction = m_trayMenu->addAction(Pictures::MenuIcon(0), QString(), this, &StatusArea::exitRequested);
    m_exitAction->setObjectName(QStringLiteral("trayExitAction"));

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setObjectName(QStringLiteral("trayIcon"));
    m_trayIcon->setToolTip(QStringLiteral("Tarvex"));
    // The icon gets no context menu of its own, so both kinds of click are handled here: Trigger
    // restores the window, Context opens the menu.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            restoreFromTray();
        else if (reason == QSystemTrayIcon::Context)
            showTrayMenu();
    });
}

// The actions are created with empty texts (the restore entry and others) and get their wording
// here, in the language Tr picks.
void StatusArea::setTexts()
{
    m_restoreAction->setText(Tr("&Options", "&Optionen"));
    m_schedulerAction->setText(Tr("En&abled", "&Aktiviert"));
    m_helpAction->setText(Tr("&Help", "&Hilfe"));
    m_aboutAction->setText(Tr("&Info", "&Info"));
    m_exitAction->setText(Tr("&Exit", "B&eenden"));
}

// Leaves both text panels alone, since showRunStatus and showProgress fill them during a run.
void StatusArea::showUploading()
{
    const AnimationStep step = AnimateStatus(StatusMode::Uploading, m_frame);
    showStatusFrame(step.Image, StatusTipText(StatusMode::Uploading));
    m_frame = step.NextFrame;
}

void StatusArea::showIdle(bool schedulerOn)
{
    const StatusMode mode = schedulerOn ? StatusMode::Enabled : StatusMode::Disabled;
    const AnimationStep step = AnimateStatus(mode, m_frame);
    m_statusText->setText(SchedulerStatusText(schedulerOn));
    // Undoes the 400 pixel minimum that showRunStatus sets while sending; otherwise it would
    // outlast the run and keep the window from shrinking.
    m_statusText->setMinimumWidth(0);
    m_hostText->clear();
    m_hostText->hide();
    showStatusFrame(step.Image, StatusTipText(mode));
    m_frame = step.NextFrame;
}

void StatusArea::showStatusFrame(int image, const QString &tip)
{
    // value() yields a null pixmap for an index outside the list, so a missing picture shows as
    // blank instead of failing.
    m_statusIcon->setPixmap(m_pictures.value(image));
    m_statusIcon->setToolTip(tip);
    m_trayIcon->setIcon(QIcon(m_pictures.value(image)));
    // The tray hint is cut to 63 characters; the label's hint stays whole.
    m_trayIcon->setToolTip(tip.left(TrayTipLimit));
}

void StatusArea::showRunStatus(const RunStatus &status)
{
    if (status.activity == RunStatus::Activity::Sending) {
        m_statusText->setText(status.file);
        m_hostText->setText(status.host);
        m_statusText->setMinimumWidth(TransferPathPanelWidth);
        m_hostText->setFixedWidth(TransferHostPanelWidth);
        m_hostText->show();
        return;
    }
    // While connecting, the host is part of the sentence, so its own panel is emptied and hidden
    // and the text may use the whole line.
    m_statusText->setText(Tr("connecting:", "verbinde zu:") + u' ' + status.host + Tr(" as ", " als ") + status.user);
    m_hostText->clear();
    m_statusText->setMinimumWidth(0);
    m_hostText->hide();
}

// Replaces only the text, so the host panel and the widths set when sending began stay in place.
void StatusArea::showProgress(const TransferProgress &progress)
{
    m_statusText->setText(progress.file + QStringLiteral("  ") + progressText(progress));
}

void StatusArea::showSchedulerSwitch(bool on)
{
    // setChecked does not emit triggered, the signal the menu entry is connected to, so showing
    // the state here does not request another toggle.
    m_schedulerAction->setChecked(on);
}

void StatusArea::minimizeToTray()
{
    m_restoreAction->setEnabled(true);
    m_inTray = true;
    m_window.hide();
    m_trayIcon->show();
}

void StatusArea::leaveTray()
{
    m_inTray = false;
    m_restoreAction->setEnabled(false);
    m_trayIcon->hide();
}

void StatusArea::restoreFromTray()
{
    m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
    // Comes last, so the tray icon stays until the window has been asked to show.
    leaveTray();
}

// Takes the icon away without showing the window, unlike restoreFromTray.
void StatusArea::hideTrayIcon()
{
    m_trayIcon->hide();
    m_inTray = false;
}

void StatusArea::showTrayMenu()
{
    m_window.activateWindow();
    m_trayMenu->popup(QCursor::pos());
}
