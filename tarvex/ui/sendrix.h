#pragma once

#include "settingsfile.h"

#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>

class BarPopupMenu;
class HelpWindow;
class JobRunner;
class MailSender;
class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class Scheduler;
class AboutBox;
class LedgerViewer;
enum class StatusLayout;

// The delivery tool's main window: the job editor with the job list and the schedule list, the
// FTP log, the Error-mail tab and the SMTP log, the status line with the countdown, and the tray
// icon. The controls hold the job being edited; the logic lives in the settings, engine and mail
// libraries, which the window wires together.
class TSendrix : public QMainWindow {
    Q_OBJECT
public:
    explicit TSendrix(const QString &settingsPath = SettingsFile::SettingsFilePath(),
                      QWidget *parent = nullptr);
    ~TSendrix() override;

    // The clock of the countdown, the schedule list's scrolling and the scheduler.
    void SetClock(const std::function<QDateTime()> &clock);
    // What ends the program after a Yes to the Exit question.
    std::function<void()> Terminate;

    // Main menu
    QMenu *File1 = nullptr;
    QAction *Exit2 = nullptr;
    QMenu *Help2 = nullptr;
    QAction *Help3 = nullptr;
    QAction *Info2 = nullptr;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    QWidget *TabSheet3 = nullptr;
    QWidget *TabSheet4 = nullptr;

    // Tab "Jobs": source
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *Edit5 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QLabel *Label9 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QCheckBox *CheckBox5 = nullptr;
    QCheckBox *CheckBox2 = nullptr;
    QPushButton *BitBtn3 = nullptr;
    QString LFile;
    QString LFolder;
    QFileDialog *OpenDialog1 = nullptr;
    // destination
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QLabel *Label8 = nullptr;
    QLineEdit *Edit6 = nullptr;
    // schedule list with its preset menu (Mark10 ... Mark16)
    QGroupBox *GroupBox4 = nullptr;
    QListWidget *CheckListBox1 = nullptr;
    QMenu *PopupMenu2 = nullptr;
    QList<QAction *> MarkPresets;
    // actions
    QGroupBox *GroupBox3 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn4 = nullptr;
    QPushButton *BitBtn7 = nullptr;
    // job list
    QTreeWidget *ListView1 = nullptr;
    // scheduler switch and countdown
    QGroupBox *GroupBox8 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QLabel *Label17 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QLabel *Label18 = nullptr;

    // Tab "FTP-Log"
    QPlainTextEdit *FTPLog = nullptr;
    QPlainTextEdit *JobLog = nullptr;

    // Tab "Error-mail"
    QGroupBox *SMTPGroup = nullptr;
    QGroupBox *AuthGroup = nullptr;
    QGroupBox *MailGroup = nullptr;
    QLabel *SMTPServerLabel = nullptr;
    QLineEdit *SMTPServer = nullptr;
    QLabel *SMTPPortLabel = nullptr;
    QLineEdit *SMTPPort = nullptr;
    QLabel *SMTPUserLabel = nullptr;
    QLineEdit *SMTPUser = nullptr;
    QLabel *SMTPPasswordLabel = nullptr;
    QLineEdit *SMTPPassword = nullptr;
    QLabel *AuthComboBoxLabel = nullptr;
    QComboBox *AuthComboBox = nullptr;
    QLabel *SendToLabel = nullptr;
    QLineEdit *SendTo = nullptr;
    QLabel *ReplyToLabel = nullptr;
    QLineEdit *ReplyTo = nullptr;
    QCheckBox *MailEnabledBox = nullptr;
    QLabel *SubjectLabel = nullptr;
    QLineEdit *Subject = nullptr;
    QLabel *BodyLabel = nullptr;
    QPlainTextEdit *Body = nullptr;
    QPushButton *TestMailButton = nullptr;

    // Tab "SMTP-Log"
    QPlainTextEdit *SMTPLog = nullptr;

    // Status line: panel 0 holds Image1, panel 1 the status text, panel 2 the host name.
    QStatusBar *StatusBar1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *StatusPanel1 = nullptr;
    QLabel *StatusPanel2 = nullptr;
    QTimer *Timer2 = nullptr;
    QList<QPixmap> AniIcons;
    int AniFrame = 0;

    // Tray icon and its menu
    QSystemTrayIcon *TrayIcon = nullptr;
    bool TrayIconShown = false;
    BarPopupMenu *PopupMenu1 = nullptr;
    QAction *Options1 = nullptr;
    QAction *Aktiv1 = nullptr;
    QAction *Help1 = nullptr;
    QAction *Info1 = nullptr;
    QAction *Exit1 = nullptr;

    AboutBox *Infos = nullptr;
    HelpWindow *Help = nullptr;
    LedgerViewer *Log = nullptr;
    QString HelpFile;

    SettingsFile &Settings() { return m_settings; }
    JobRunner &Runner() { return *m_runner; }
    MailSender &Mail() { return *m_mail; }
    class Scheduler &JobScheduler() { return *m_scheduler; }
    bool RunInProgress() const;
    bool EditorLoading() const { return m_editorLoading; }

    // Job editor (see the job list, the Insert, Delete, Select and Logfile buttons)
    void MyCreate();
    void ListView1SelectItem(QTreeWidgetItem *item);
    void Edit1Change();
    void CheckIt();
    void MakeCapt();
    void RadioButton2Click();
    void BitBtn3Click();
    void OpenDialog1CanClose(const QString &file);
    void FolderPickerDone(const QString &folder);
    void BitBtn1Click();
    void BitBtn4Click();
    void BitBtn7Click();
    void SetPresetMarks(int step);

    // Scheduler switch
    void CheckBox3Click();
    void Aktiv1Click();

    // Status line, countdown and tray
    void Timer2Timer();
    void SetStatusLine(const QString &panel1, const QString &panel2, StatusLayout layout);
    void AppMinimize();
    void AppRestore();
    void TrayIconLeftClick();
    void TrayIconRightClick();
    void Options1Click();

    // Commands
    void Help3Click();
    void Info2Click();
    bool Exit2Click(); // true when the program ends
    // Ends the program within about a second, also in the middle of a run: the run is
    // cancelled (bounded QUIT), then Terminate. Exit's Yes, SIGTERM and SIGINT come here.
    void EndProgram();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void createMenu();
    void createJobsTab();
    void createSourceGroup();
    void createDestinationGroup();
    void createSchedulerGroup();
    void createActionsGroup();
    void createJobList();
    void createTimerGroup();
    void createLogTabs();
    void createMailTab();
    void createStatusBar();
    void createTray();
    void setInterfaceTexts();
    void wireEditorChanges();
    void wireEngine();

    static QTreeWidgetItem *jobRow(const JobListEntry &entry);
    void showJobListSelectionChange(const QList<QTreeWidgetItem *> &items);
    void markSlots(const QStringList &slots);
    Job editedJob() const;
    void showError(const QString &message);
    void showStatusFrame(int image, const QString &tip);
    void restoreFromTray();

    SettingsFile m_settings;
    std::unique_ptr<JobRunner> m_runner;
    std::unique_ptr<MailSender> m_mail;
    std::unique_ptr<class Scheduler> m_scheduler;
    std::function<QDateTime()> m_clock;
    bool m_editorLoading = false;
    bool m_editedPassive = false; // kept from the loaded job: the editor has no field for it yet
    bool m_terminating = false;
    QList<QTreeWidgetItem *> m_selectedRows;
};
