/*
 * Joins the delivery service to the pages, the status area and the menu of the main window. The
 * constructor builds the parts, wires their signals and only then loads the settings, so what
 * loading triggers already reaches the display. A timer keeps the status current, and a change of
 * settings on the Jobs page loads everything anew. The menu, the status area, the close button and
 * endOnSignal() all end in endProgram(), which asks the service to end; the service's ended()
 * signal then calls terminate.
 */
#include "ui/mainwindow.h"

#include "app/deliveryservice.h"
#include "common/lang.h"
#include "common/messageerror.h"
#include "common/ui/aboutbox.h"
#include "common/ui/userdialogs.h"
#include "common/ui/windowplacement.h"
#include "ui/helpwindow.h"
#include "ui/jobspage.h"
#include "ui/ledger/ledgerviewer.h"
#include "ui/logpage.h"
#include "ui/mailcontrols.h"
#include "ui/mailpage.h"
#include "ui/pageparts.h"
#include "ui/pictures.h"
#include "ui/programinfo.h"
#include "ui/statusarea.h"
#include "ui/statusdisplay.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

// Two refreshes a second, so a change of the status shows after about half a second at the latest.
constexpr int StatusTimerIntervalMs = 500;

} // namespace

// The service is kept by reference and is still used in the destructor, so it must outlive the
// window.
MainWindow::MainWindow(DeliveryService &service, QWidget *parent)
    : QMainWindow(parent), m_service(service), m_settings(service.settingsPath()),
      m_clock([] { return QDateTime::currentDateTime(); })
{
    // The default leaves the event loop with code 0. wireEngine() calls the member through a
    // lambda, so a function assigned later takes effect.
    terminate = [] { QCoreApplication::exit(0); };
    setObjectName(QStringLiteral("mainWindow"));
    setWindowIcon(Pictures::ProgramIcon());
    // The maximize button is left out, which fits the fixed size set below.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Set before any page exists, so whatever a page measures while it is built already uses this
    // font.
    QFont windowFont = font();
    windowFont.setPixelSize(JobsPage::FontPixels);
    setFont(windowFont);

    // Created before the tabs because the mail page binds to these controls in its constructor.
    m_mailControls = new MailControls(m_settings, this);
    m_mailControls->follow(m_service.mail());
    // The lambda holds a plain pointer to the controls, which die with the window. The destructor
    // therefore takes the provider away again.
    m_service.setMailSetupProvider([controls = m_mailControls] { return controls->toMailSetup(); });
    createMenu();
    createTabs();
    m_statusArea = new StatusArea(*this);
    m_statusTimer = new QTimer(this);
    m_statusTimer->setObjectName(QStringLiteral("statusTimer"));
    m_statusTimer->setInterval(StatusTimerIntervalMs);
    connect(m_statusTimer, &QTimer::timeout, this, &MainWindow::updateStatus);

    m_aboutBox = new AboutBox(TarvexAbout(), this);
    m_helpWindow = new HelpWindow(this);
    m_ledgerViewer = new LedgerViewer(this);
    m_ledgerViewer->setWindowFlag(Qt::Window);

    setWindowTitle(WindowTitleFor(ProgramVersion()));
    // The texts must be in place before the tabs get their fixed size, since the tab bar's height
    // is measured just below.
    setTexts();
    // The Jobs tab alone gives the window its size; the other tabs fill what it leaves.
    m_tabs->setFixedSize(m_jobsPage->width(), m_tabs->tabBar()->sizeHint().height() + m_jobsPage->height());
    wireEngine();

    reloadFromSettings();
    setFixedSize(sizeHint());
    CenterOnScreen(*this);
    // Shown once by hand; otherwise the status would stay blank until the timer's first tick.
    updateStatus();
    m_statusTimer->start();
}

// The service lives on after the window. Without the first step it could still call into controls
// that the base class is about to delete, and its scheduler would go on ticking.
MainWindow::~MainWindow()
{
    m_service.setMailSetupProvider({});
    m_service.scheduler().tickTimer().stop();
    m_statusTimer->stop();
}

// The window's countdown, the Jobs page and the scheduler must share one clock, or the time shown
// and the time acted on would drift apart.
void MainWindow::setClock(const std::function<QDateTime()> &clock)
{
    m_clock = clock;
    m_jobsPage->setClock(clock);
    m_service.scheduler().setClock(clock);
}

bool MainWindow::runInProgress() const
{
    return m_service.scheduler().RunInProgress;
}

void MainWindow::createMenu()
{
    m_fileMenu = menuBar()->addMenu(QString());
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    m_exitAction = m_fileMenu->addAction(Pictures::MenuIcon(0), QString(), this, [this] { askToExit(); });
    m_exitAction->setObjectName(QStringLiteral("exitAction"));
    m_helpMenu = menuBar()->addMenu(QString());
    m_helpMenu->setObjectName(QStringLiteral("helpMenu"));
    m_helpAction = m_helpMenu->addAction(Pictures::MenuIcon(1), QString(), this, &MainWindow::showHelp);
    m_helpAction->setObjectName(QStringLiteral("helpAction"));
    m_helpMenu->addSeparator();
    m_aboutAction = m_helpMenu->addAction(Pictures::MenuIcon(2), QString(), this, &MainWindow::showAbout);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
}

void MainWindow::createTabs()
{
    m_jobsPage = new JobsPage(m_settings, this);
    JobRunner &runner = m_service.runner();
    m_ftpLogPage = new LogPage(QStringLiteral("ftpLogMemo"), runner.ftpLog(), this);
    m_ftpLogPage->keepHiddenLog(QStringLiteral("jobLogMemo"), runner.jobLog());
    m_mailPage = new MailPage(*m_mailControls, m_service.mail(), this);
    m_smtpLogPage = new LogPage(QStringLiteral("smtpLogMemo"), m_service.mail().smtpLog(), this);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->setDocumentMode(true);
    // setTexts() names the tabs by index, so the order here must match it: 0 jobs, 1 FTP log, 2
    // mail, 3 SMTP log.
    m_tabs->addTab(m_jobsPage, Pictures::TabIcon(0), QString());
    m_tabs->addTab(m_ftpLogPage, Pictures::TabIcon(1), QString());
    m_tabs->addTab(m_mailPage, Pictures::TabIcon(2), QString());
    m_tabs->addTab(m_smtpLogPage, Pictures::TabIcon(3), QString());
    setCentralWidget(m_tabs);
}

void MainWindow::setTexts()
{
    // The letter after & is the keyboard shortcut. Both languages keep the same one for the menus:
    // "F&ile" and "Date&i" open with Alt+I, "&Help" and "&Hilfe" with Alt+H.
    m_fileMenu->setTitle(Tr("F&ile", "Date&i"));
    m_exitAction->setText(Tr("&Exit", "B&eenden"));
    m_helpMenu->setTitle(Tr("&Help", "&Hilfe"));
    m_helpAction->setText(Tr("Tarvex-&Help", "Tarvex-&Hilfe"));
    m_aboutAction->setText(Tr("Inf&o...", "Inf&o..."));
    m_tabs->setTabText(0, Tr("Jobs", "Aufgaben"));
    m_tabs->setTabText(1, Tr("FTP-Log", "FTP-Log"));
    m_tabs->setTabText(2, Tr("Error-mail", "Fehler-Mail"));
    m_tabs->setTabText(3, Tr("SMTP-Log", "SMTP-Log"));
}

// Needs the pages, the status area and the ledger viewer to exist, as it connects their pointers
// directly.
void MainWindow::wireEngine()
{
    connect(m_jobsPage, &JobsPage::schedulerSwitchToggled, &m_service, &DeliveryService::switchScheduler);
    // The scheduler holds the switch's true state. The Jobs page and the status area only ask for
    // a change, and both displays follow this signal, so a toggle in one shows in the other.
    connect(&m_service.scheduler(), &Scheduler::switchChanged, this, [this](bool on) {
        m_jobsPage->showSchedulerSwitch(on);
        m_statusArea->showSchedulerSwitch(on);
    });
    connect(m_jobsPage, &JobsPage::settingsChanged, this, &MainWindow::reloadFromSettings);
    connect(m_jobsPage, &JobsPage::errorOccurred, this, &MainWindow::showError);
    connect(m_jobsPage, &JobsPage::ledgerViewerRequested, m_ledgerViewer, &LedgerViewer::showJob);
    connect(m_mailControls, &MailControls::saveFailed, this, &MainWindow::showError);

    connect(m_statusArea, &StatusArea::schedulerToggleRequested, this, &MainWindow::toggleScheduler);
    connect(m_statusArea, &StatusArea::helpRequested, this, &MainWindow::showHelp);
    connect(m_statusArea, &StatusArea::aboutRequested, this, &MainWindow::showAbout);
    connect(m_statusArea, &StatusArea::exitRequested, this, [this] { askToExit(); });

    // Queued: the box must not open inside the run's own socket signals.
    connect(&m_service, &DeliveryService::runError, this, &MainWindow::showError, Qt::QueuedConnection);
    connect(&m_service.runner(), &JobRunner::statusChanged, m_statusArea, &StatusArea::showRunStatus);
    connect(&m_service.runner(), &JobRunner::transferProgress, m_statusArea, &StatusArea::showProgress);
    connect(&m_service.runner(), &JobRunner::runEnding, m_ledgerViewer, &LedgerViewer::runEnded);
    connect(&m_service, &DeliveryService::ended, this, [this] { terminate(); });
}

// Runs at start and after each change of settings on the Jobs page. The loading mark is set on the
// mail controls first and cleared at the very end, so an early return added in between would have
// to clear it too.
void MainWindow::reloadFromSettings()
{
    m_mailControls->setSettingsLoading(true);
    m_jobsPage->clearJobList();
    m_helpFile = HelpFilePath();
    const SettingsLoad load = m_service.loadSettings();
    if (load.globalScheduleRetired) {
        UserDialogs::Inform(this, LangText(QStringLiteral("Important Note"), QStringLiteral("Wichtiger Hinweis")),
                            LangText(QStringLiteral("In this new Version, all Jobs can be triggered individualy!\n"
                                                    "Please set up the times."),
                                     QStringLiteral("In der neuen Version können alle Jobs individuell ausgeführt werden!\n"
                                                    "Bitte stellen Sie die entspr. Zeiten ein.")));
    }
    m_jobsPage->showJobList(load.jobs);
    m_jobsPage->showSchedulerSwitch(load.schedulerOn);
    // The page shows the loaded switch first, then the service acts on it.
    m_service.switchScheduler(load.schedulerOn);
    m_mailControls->LoadMailSetup();
    // A load that reports an error still fills the window with what it returned; the message comes
    // afterwards.
    if (!load.error.isEmpty())
        showError(load.error);
    m_mailControls->setSettingsLoading(false);
}

void MainWindow::updateStatus()
{
    // During a run the countdown stands still and only the upload display is refreshed.
    if (runInProgress()) {
        m_statusArea->showUploading();
        return;
    }
    m_jobsPage->showCountdown(CountdownAt(m_clock().time()));
    m_statusArea->showIdle(m_jobsPage->schedulerSwitchOn());
}

void MainWindow::toggleScheduler()
{
    m_service.switchScheduler(!m_service.scheduler().switchOn());
}

// The base class handles the event first. The move to the tray waits for the event loop through a
// zero timer, so the window is not hidden in the middle of its own state change, and a window
// already in the tray is not sent there again.
void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Without a notification area the window is minimized as usual, so it can still be found.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !m_statusArea->inTray()
        && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, m_statusArea, &StatusArea::minimizeToTray);
}

void MainWindow::showHelp()
{
    // The path is the one found by the last reloadFromSettings().
    m_helpWindow->showTopic(m_helpFile, HelpTopic());
}

void MainWindow::showAbout()
{
    m_aboutBox->setProduct(ProductLineFor(ProgramVersion()));
    m_aboutBox->exec();
}

// The refused write's message, empty when the switch was saved.
QString MainWindow::saveSchedulerSwitch()
{
    // The exception becomes a return value because the callers report it differently: askToExit()
    // in a box, endOnSignal() on stderr.
    try {
        m_settings.SaveSchedulerSwitch(m_jobsPage->schedulerSwitchOn());
    } catch (const MessageError &error) {
        return error.message();
    }
    return {};
}

// A settings file that cannot be written is reported, yet does not keep the program running.
bool MainWindow::askToExit()
{
    // The switch is saved before the question, so it stays stored even when the user answers No.
    if (const QString error = saveSchedulerSwitch(); !error.isEmpty())
        showError(error);
    if (!UserDialogs::Ask(this, LangText(QStringLiteral("Confirm"), QStringLiteral("Bestätigen")),
                          LangText(QStringLiteral("Do you really want to terminate the program?"),
                                   QStringLiteral("Wollen Sie das Programm wirklich beenden?"))))
        return false;
    endProgram();
    return true;
}

// Asks nothing and opens no box, so the program can end with nobody at the screen.
void MainWindow::endOnSignal()
{
    if (const QString error = saveSchedulerSwitch(); !error.isEmpty())
        std::fprintf(stderr, "tarvex: %s\n", qUtf8Printable(error));
    endProgram();
}

// The service ends the cancelled run within its bound; its ended() then ends the program.
void MainWindow::endProgram()
{
    // A second request while the service is winding down does nothing, so end() is called just
    // once.
    if (m_terminating)
        return;
    // Set before end(), so a close event that arrives meanwhile is accepted without asking again.
    m_terminating = true;
    m_statusArea->hideTrayIcon();
    m_service.end();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_terminating) {
        event->accept();
        return;
    }
    m_statusArea->hideTrayIcon();
    // On Yes, endProgram() has already run when the event is accepted. On No, ignore() keeps the
    // window open.
    if (askToExit())
        event->accept();
    else
        event->ignore();
}

// Shared by the Jobs page, the mail controls, failed runs and the settings code, so their messages
// look alike.
void MainWindow::showError(const QString &message)
{
    UserDialogs::ShowError(this, Tr("Error", "Fehler"), message);
}
