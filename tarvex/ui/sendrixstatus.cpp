// The status line, the countdown, the tray icon and the commands Help, Info and Exit.

#include "sendrix.h"

#include "barpopupmenu.h"
#include "helpwindow.h"
#include "aboutbox.h"
#include "jobrunner.h"
#include "lang.h"
#include "messageerror.h"
#include "programinfo.h"
#include "scheduler.h"
#include "statusdisplay.h"
#include "userdialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// In the transfer layout the path panel may grow beyond this width, while the host panel is fixed
// at its own.
constexpr int TransferPathPanelWidth = 400;
constexpr int TransferHostPanelWidth = 50;

} // namespace

// During a run just the icon moves on, which leaves the texts from SetStatusLine standing. Without
// a run each tick writes the countdown and the idle status, so the transfer texts disappear with
// the first tick after the run.
void TSendrix::Timer2Timer()
{
    if (RunInProgress()) {
        // AniFrame carries the animation from tick to tick. It is shared by all modes, so a change
        // of mode continues from the frame reached.
        const AnimationStep step = AnimateStatus(StatusMode::Uploading, AniFrame);
        showStatusFrame(step.Image, StatusTipText(StatusMode::Uploading));
        AniFrame = step.NextFrame;
        return;
    }

    const Countdown countdown = CountdownAt(m_clock().time());
    ProgressBar1->setValue(countdown.Seconds);
    Label17->setText(countdown.LabelText);

    const bool on = CheckBox3->isChecked();
    const StatusMode mode = on ? StatusMode::Enabled : StatusMode::Disabled;
    const AnimationStep step = AnimateStatus(mode, AniFrame);
    StatusPanel1->setText(SchedulerStatusText(on));
    // Undoes the minimum width of the transfer layout.
    StatusPanel1->setMinimumWidth(0);
    StatusPanel2->clear();
    StatusPanel2->hide();
    showStatusFrame(step.Image, StatusTipText(mode));
    AniFrame = step.NextFrame;
}

void TSendrix::showStatusFrame(int image, const QString &tip)
{
    // value() yields a null pixmap for a number outside the list, where indexing would be invalid.
    Image1->setPixmap(AniIcons.value(image));
    Image1->setToolTip(tip);
    TrayIcon->setIcon(QIcon(AniIcons.value(image)));
    // The tray gets a tip cut to its limit; the label shows it in full.
    TrayIcon->setToolTip(tip.left(TrayTipLimit));
}

void TSendrix::SetStatusLine(const QString &panel1, const QString &panel2, StatusLayout layout)
{
    StatusPanel1->setText(panel1);
    StatusPanel2->setText(panel2);
    if (layout == StatusLayout::Transfer) {
        StatusPanel1->setMinimumWidth(TransferPathPanelWidth);
        StatusPanel2->setFixedWidth(TransferHostPanelWidth);
        StatusPanel2->show();
    } else {
        StatusPanel1->setMinimumWidth(0);
        StatusPanel2->hide();
    }
}

void TSendrix::CheckBox3Click()
{
    JobScheduler().setSwitch(CheckBox3->isChecked());
}

void TSendrix::Aktiv1Click()
{
    JobScheduler().toggleSwitch();
    // The check mark is read back from the scheduler, so it shows the actual switch position
    // whatever the click did to the action.
    Aktiv1->setChecked(JobScheduler().switchOn());
}

void TSendrix::AppMinimize()
{
    Options1->setEnabled(true);
    // Set before hiding, because changeEvent tests this flag before it schedules another move to
    // the tray.
    TrayIconShown = true;
    hide();
    TrayIcon->show();
}

void TSendrix::AppRestore()
{
    TrayIconShown = false;
    Options1->setEnabled(false);
    TrayIcon->hide();
}

// The window appears before AppRestore removes the icon, so the user is not left without both.
// showNormal also ends a maximized state.
void TSendrix::restoreFromTray()
{
    showNormal();
    raise();
    activateWindow();
    AppRestore();
}

void TSendrix::TrayIconLeftClick()
{
    restoreFromTray();
}

void TSendrix::TrayIconRightClick()
{
    activateWindow();
    PopupMenu1->popup(QCursor::pos());
}

void TSendrix::Options1Click()
{
    restoreFromTray();
}

// The move to the tray waits for the event loop, so the window is not hidden while its state
// change is still being handled.
void TSendrix::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Without a notification area the window is minimized as usual, so it can still be found.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !TrayIconShown
        && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, &TSendrix::AppMinimize);
}

void TSendrix::Help3Click()
{
    Help->ShowTopic(HelpFile, HelpTopic());
}

void TSendrix::Info2Click()
{
    Infos->setProduct(ProductLineFor(ProgramVersion()));
    Infos->exec();
}

// The switch is stored before the question, so it is kept even when the answer is No. If storing
// fails, the error is shown and the program goes on without asking.
bool TSendrix::Exit2Click()
{
    try {
        m_settings.SaveSchedulerSwitch(CheckBox3->isChecked());
    } catch (const MessageError &error) {
        showError(error.message());
        return false;
    }
    if (!UserDialogs::Ask(this, LangText(QStringLiteral("Confirm"), QStringLiteral("Bestätigen")),
                          LangText(QStringLiteral("Do you really want to terminate the program?"),
                                   QStringLiteral("Wollen Sie das Programm wirklich beenden?"))))
        return false;
    EndProgram();
    return true;
}

// Later calls return at once. The flag also lets closeEvent accept without asking again. Terminate
// must be set by then, since calling an empty std::function throws.
void TSendrix::EndProgram()
{
    if (m_terminating)
        return;
    m_terminating = true;
    TrayIcon->hide();
    TrayIconShown = false;
    JobScheduler().stopRuns();
    m_runner->cancel();
    if (!m_runner->isRunning()) {
        Terminate();
        return;
    }
    // The cancelled run ends within its bounded QUIT; the program ends then, or at the latest
    // when that bound has passed twice.
    auto ended = std::make_shared<bool>(false);
    // Signal and timer each hold a copy of this lambda, and the shared flag joins them. exchange
    // returns the old value: false for the first caller, which terminates, and true for the
    // second, which does nothing.
    const auto terminateOnce = [this, ended] {
        if (!std::exchange(*ended, true))
            Terminate();
    };
    connect(m_runner.get(), &JobRunner::runFinished, this, terminateOnce);
    QTimer::singleShot(2 * JobRunner::CancelQuitMs, this, terminateOnce);
}

// Closing the window is treated as the Exit command. If a run is still being cancelled, the window
// closes now and Terminate follows from EndProgram; after a No or a failed save the window stays
// open.
void TSendrix::closeEvent(QCloseEvent *event)
{
    if (m_terminating) {
        event->accept();
        return;
    }
    TrayIcon->hide();
    TrayIconShown = false;
    if (Exit2Click())
        event->accept();
    else
        event->ignore();
}
