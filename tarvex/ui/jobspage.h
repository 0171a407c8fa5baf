#pragma once

#include "settings/settingsfile.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
struct Countdown;

// The Jobs tab: the job editor (source, destination, schedule list with its preset menu), the
// actions Insert, Delete and Logfile, the job list, and the scheduler switch with the countdown.
// The widgets hold the job being edited; a job's fields that have no widget here travel through
// the editor unchanged.
class JobsPage : public QWidget {
    Q_OBJECT
public:
    // The tab is laid out in pixels; a small font keeps the longer German captions inside.
    static constexpr int FontPixels = 11;

    explicit JobsPage(SettingsFile &settings, QWidget *parent = nullptr);

    // The clock of the schedule list's scrolling.
    void setClock(const std::function<QDateTime()> &clock) { m_clock = clock; }

    void clearJobList();
    void showJobList(const QList<JobListEntry> &entries);
    bool schedulerSwitchOn() const;
    void showSchedulerSwitch(bool on);
    void showCountdown(const Countdown &countdown);

    void loadJobIntoEditor(const Job &job);
    Job jobFromEditor() const;
    bool editorLoading() const { return m_editorLoading; }
    QString chosenFile() const { return m_chosenFile; }
    QString chosenFolder() const { return m_chosenFolder; }

    // The Select button's pickers end here.
    void fileChosen(const QString &file);
    void folderChosen(const QString &folder);
    // The job's connection settings (passive mode, security, certificate, temporary name) in
    // their dialog; what it accepts goes into the edited job, saved with Insert as every field.
    void editConnection();
    // The actions Insert, Delete and Logfile.
    void insertJob();
    void deleteJob();
    void openLedgerViewer();

Q_SIGNALS:
    void settingsChanged(); // a job was saved or deleted
    void schedulerSwitchToggled(bool on);
    void ledgerViewerRequested(const QString &source, bool subfolders, const QString &jobName);
    void errorOccurred(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createSourceGroup();
    void createDestinationGroup();
    void createScheduleGroup();
    void createActionsGroup();
    void createJobList();
    void createTimerGroup();
    void setTexts();
    void wireEditorChanges();

    static QTreeWidgetItem *jobRow(const JobListEntry &entry);
    void showJobListSelectionChange();
    void loadJobFromRow(QTreeWidgetItem *item);
    void markSlots(const QStringList &slots);
    void editorChanged();
    void checkInput();
    void sourceKindChanged();
    void selectSource();
    void MakeCapt(); // the source label: the chosen path, shortened to fit, or "<blank>"
    void applyPreset(int step);
    QString chosenSource() const;
    void takeConnectionSettings(const Job &edited);

    SettingsFile &m_settings;
    std::function<QDateTime()> m_clock;
    bool m_editorLoading = false;
    Job m_editedJob; // the job last loaded: keeps the fields that have no widget here
    QList<QTreeWidgetItem *> m_selectedRows;

    // source
    QGroupBox *m_sourceGroup = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLineEdit *m_titleEdit = nullptr;
    QRadioButton *m_fileRadio = nullptr;
    QRadioButton *m_folderRadio = nullptr;
    QLabel *m_sourceLabel = nullptr;
    QCheckBox *m_subfoldersBox = nullptr;
    QCheckBox *m_deleteSourceBox = nullptr;
    QCheckBox *m_enabledBox = nullptr;
    QPushButton *m_selectButton = nullptr;
    QString m_chosenFile;
    QString m_chosenFolder;
    QFileDialog *m_filePicker = nullptr;
    // destination
    QGroupBox *m_destinationGroup = nullptr;
    QLabel *m_serverLabel = nullptr;
    QLineEdit *m_serverEdit = nullptr;
    QLabel *m_portLabel = nullptr;
    QLineEdit *m_portEdit = nullptr;
    QLabel *m_usernameLabel = nullptr;
    QLineEdit *m_usernameEdit = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QLabel *m_folderLabel = nullptr;
    QLineEdit *m_folderEdit = nullptr;
    QPushButton *m_connectionButton = nullptr;
    // schedule list with its preset menu
    QGroupBox *m_scheduleGroup = nullptr;
    QListWidget *m_slotList = nullptr;
    QMenu *m_presetMenu = nullptr;
    QList<QAction *> m_presetActions;
    // actions
    QGroupBox *m_actionsGroup = nullptr;
    QPushButton *m_insertButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_logfileButton = nullptr;
    // job list
    QTreeWidget *m_jobList = nullptr;
    // scheduler switch and countdown
    QGroupBox *m_timerGroup = nullptr;
    QCheckBox *m_schedulerSwitchBox = nullptr;
    QLabel *m_countdownLabel = nullptr;
    QProgressBar *m_countdownBar = nullptr;
    QLabel *m_intervalLabel = nullptr;
};
