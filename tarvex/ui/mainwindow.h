#pragma once

#include "settings/settingsfile.h"

#include <QDateTime>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class AboutBox;
class HelpWindow;
class JobRunner;
class JobsPage;
class LedgerViewer;
class LogPage;
class MailPage;
class MailSender;
class QAction;
class QMenu;
class QTabWidget;
class QTimer;
class Scheduler;
class StatusArea;

// The delivery tool's main window: the tabs Jobs, FTP-Log, Error-mail and SMTP-Log, the menu,
// the status line with the tray icon, and the about box, help window and ledger viewer. It owns
// the settings file, the job runner, the scheduler and the mail sender and wires them to the
// pages; the logic lives in those libraries.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const QString &settingsPath = SettingsFile::SettingsFilePath(),
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    // The clock of the countdown, the schedule list's scrolling and the scheduler.
    void SetClock(const std::function<QDateTime()> &clock);
    // What ends the program after a Yes to the Exit question.
    std::function<void()> Terminate;

    JobRunner &Runner() { return *m_runner; }
    MailSender &Mail() { return *m_mail; }
    class Scheduler &JobScheduler() { return *m_scheduler; }
    bool RunInProgress() const;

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
    // cancelled (bounded QUIT), then Terminate. Exit's Yes and the signals come here.
    void EndProgram();
    // SIGTERM, SIGINT and SIGHUP: the scheduler switch is saved as by Exit, then EndProgram
    // without a question; a refused save is written to standard error.
    void EndOnSignal();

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

    SettingsFile m_settings;
    std::unique_ptr<JobRunner> m_runner;
    std::unique_ptr<MailSender> m_mail;
    std::unique_ptr<class Scheduler> m_scheduler;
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
