#pragma once

#include "settings/settingsfile.h"

#include <QDateTime>
#include <QMainWindow>
#include <QString>

#include <functional>

class AboutBox;
class DeliveryService;
class HelpWindow;
class JobsPage;
class LedgerViewer;
class LogPage;
class MailControls;
class MailPage;
class QAction;
class QMenu;
class QTabWidget;
class QTimer;
class StatusArea;

// The delivery tool's main window: the tabs Jobs, FTP-Log, Error-mail and SMTP-Log, the menu,
// the status line with the tray icon, and the about box, help window and ledger viewer. It
// presents the delivery service's work on the pages and reports the user's wishes to it; the
// logic lives in the service and its libraries.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(DeliveryService &service, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The clock of the countdown, the schedule list's scrolling and the scheduler.
    void setClock(const std::function<QDateTime()> &clock);
    // What ends the program after a Yes to the Exit question.
    std::function<void()> terminate;

    DeliveryService &service() { return m_service; }
    bool runInProgress() const;

    JobsPage &jobsPage() { return *m_jobsPage; }
    StatusArea &statusArea() { return *m_statusArea; }
    AboutBox *aboutBox() { return m_aboutBox; }
    HelpWindow *helpWindow() { return m_helpWindow; }
    LedgerViewer *ledgerViewer() { return m_ledgerViewer; }
    QString helpFile() const { return m_helpFile; }
    void setHelpFile(const QString &path) { m_helpFile = path; }

    // Loads the job list, the scheduler switch and the mail setup from the settings file.
    void reloadFromSettings();
    // One status tick: the countdown and the status line, or the upload animation during a run.
    void updateStatus();

    void showHelp();
    void showAbout();
    bool askToExit(); // true when the program ends
    // Ends the program within about a second, also in the middle of a run: the run is
    // cancelled (bounded QUIT), then terminate. Exit's Yes and the signals come here.
    void endProgram();
    // SIGTERM, SIGINT and SIGHUP: the scheduler switch is saved as by Exit, then endProgram
    // without a question; a refused save is written to standard error.
    void endOnSignal();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenu();
    void createTabs();
    void setTexts();
    void wireEngine();
    void toggleScheduler();
    QString saveSchedulerSwitch();
    void showError(const QString &message);

    DeliveryService &m_service;
    SettingsFile m_settings;
    MailControls *m_mailControls = nullptr;
    std::function<QDateTime()> m_clock;
    bool m_terminating = false;

    QMenu *m_fileMenu = nullptr;
    QAction *m_exitAction = nullptr;
    QMenu *m_helpMenu = nullptr;
    QAction *m_helpAction = nullptr;
    QAction *m_aboutAction = nullptr;

    QTabWidget *m_tabs = nullptr;
    JobsPage *m_jobsPage = nullptr;
    LogPage *m_ftpLogPage = nullptr;
    MailPage *m_mailPage = nullptr;
    LogPage *m_smtpLogPage = nullptr;
    StatusArea *m_statusArea = nullptr;
    QTimer *m_statusTimer = nullptr;

    AboutBox *m_aboutBox = nullptr;
    HelpWindow *m_helpWindow = nullptr;
    LedgerViewer *m_ledgerViewer = nullptr;
    QString m_helpFile;
};
