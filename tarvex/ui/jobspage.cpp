/*
 * Runs the tab on which a user edits one upload job, picks jobs from a list and switches the
 * scheduler. Selecting a row loads its job into the fields; jobFromEditor lays the fields over
 * m_editedJob, which carries the settings the tab does not show, and Insert saves the result.
 * Edits go through editorChanged to checkInput, which sets the action buttons, and m_editorLoading
 * holds that path back while a job is loaded. After a save or delete the page only emits
 * settingsChanged; refilling the list through clearJobList and showJobList is left to its owner.
 */
#include "ui/jobspage.h"

#include "common/lang.h"
#include "common/messageerror.h"
#include "common/paths.h"
#include "common/ui/userdialogs.h"
#include "engine/scheduler.h"
#include "ui/connectiondialog.h"
#include "ui/editorrules.h"
#include "ui/pageparts.h"
#include "ui/pictures.h"
#include "ui/statusdisplay.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFormLayout>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The groups and the list, left, top, width, height in pixels within the tab.
constexpr QRect SourceGroupRect(0, 0, 209, 146);
// The right edge sets the job list's width below: 216 + 209 = 425.
constexpr QRect DestinationGroupRect(216, 0, 209, 146);
constexpr QRect ScheduleGroupRect(432, 0, 137, 146);
constexpr QRect ActionsGroupRect(432, 147, 137, 124);
constexpr QRect JobListRect(0, 152, 425, 216);
// Ends level with the job list: 272 + 96 and 152 + 216 are both 368. Moving one of the two means
// moving the other.
constexpr QRect TimerGroupRect(432, 272, 137, 96);

// Column 0 of a row keeps its picture number under this role, so that ShowsMissingSource can tell
// the state without asking the settings.
constexpr int PictureRole = Qt::UserRole;
constexpr int SourceLabelMargin = 8;

// A job begun in the editor: passive mode, which works behind the NAT routers of most offices
// and homes. Jobs loaded from the file keep what the file says.
Job NewEditorJob()
{
    Job job;
    job.Passive = true;
    return job;
}

// Wide enough for any port number, in the edit's font and frame.
int PortEditWidth(const QLineEdit &edit)
{
    constexpr int InnerMargin = 2; // QLineEdit's own margin at each side of the text
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
    const QSize text(edit.fontMetrics().horizontalAdvance(QStringLiteral("65535")) + 2 * InnerMargin,
                     edit.fontMetrics().height());
    return edit.style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, &edit).width();
}

QGroupBox *GroupAt(QWidget *parent, const QRect &rect, const char *name)
{
    auto *group = Named(new QGroupBox(parent), name);
    group->setGeometry(rect);
    return group;
}

int JobListPicture(const JobListEntry &entry)
{
    // An active file job gets 0 + 1 = 1, an inactive folder job 2 + 0 = 2, and a job in a further
    // state 4 for a folder or 5 for a file. ShowsMissingSource reads 4 and 5 back, so the two
    // functions must change together.
    const int stateBase = entry.State == JobState::Active ? 0 : entry.State == JobState::Inactive ? 2 : 4;
    return stateBase + (entry.IsFolder ? 0 : 1);
}

bool ShowsMissingSource(const QTreeWidgetItem *item)
{
    const int picture = item->data(0, PictureRole).toInt();
    return picture == 4 || picture == 5;
}

QString ConfirmTitle()
{
    return LangText(QStringLiteral("Confirm"), QStringLiteral("Bestätigen"));
}

} // namespace

// The create functions come first because setTexts and wireEditorChanges use the widgets they
// make. Wiring last keeps the starting values set during creation from running checkInput on a
// half-built page.
JobsPage::JobsPage(SettingsFile &settings, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_clock([] { return QDateTime::currentDateTime(); }),
      m_editedJob(NewEditorJob())
{
    setObjectName(QStringLiteral("jobsPage"));
    // QRect::right() and bottom() name the last pixel inside, so the page becomes 568 + 3 = 571
    // wide and 367 + 3 = 370 high, which leaves 2 pixels free beyond the timer group.
    setFixedSize(TimerGroupRect.right() + 3, TimerGroupRect.bottom() + 3);
    createSourceGroup();
    createDestinationGroup();
    createScheduleGroup();
    createActionsGroup();
    createJobList();
    createTimerGroup();
    setTexts();
    wireEditorChanges();
}

void JobsPage::createSourceGroup()
{
    m_sourceGroup = GroupAt(this, SourceGroupRect, "sourceGroup");
    m_titleEdit = Named(new QLineEdit(m_sourceGroup), "titleEdit");
    m_titleLabel = Named(BuddyLabel(m_sourceGroup, m_titleEdit), "titleLabel");
    m_fileRadio = Named(new QRadioButton(m_sourceGroup), "fileRadio");
    m_fileRadio->setChecked(true);
    m_folderRadio = Named(new QRadioButton(m_sourceGroup), "folderRadio");
    m_selectButton = Named(new QPushButton(m_sourceGroup), "selectButton");
    m_selectButton->setIcon(Pictures::FilePicture(Pictures::SelectFilePicture));
    m_sourceLabel = Named(new QLabel(m_sourceGroup), "sourceLabel");
    // Without plain text the label could take "<blank>", or a path with angle brackets, for markup
    // and show nothing of it.
    m_sourceLabel->setTextFormat(Qt::PlainText);
    m_subfoldersBox = Named(new QCheckBox(m_sourceGroup), "subfoldersBox");
    // Hidden to match the file kind checked above; sourceKindChanged shows the box once the folder
    // kind is chosen.
    m_subfoldersBox->hide();
    m_deleteSourceBox = Named(new QCheckBox(m_sourceGroup), "deleteSourceBox");
    m_enabledBox = Named(new QCheckBox(m_sourceGroup), "enabledBox");
    m_enabledBox->setChecked(true);
    // This picker lives as long as the page and is reused, whereas selectSource makes a new one
    // for each choice of a folder.
    m_filePicker = Named(new QFileDialog(this), "filePicker");
    m_filePicker->setFileMode(QFileDialog::ExistingFile);
    connect(m_filePicker, &QFileDialog::fileSelected, this, &JobsPage::fileChosen);
    connect(m_filePicker, &QFileDialog::rejected, this, &JobsPage::checkInput);

    auto *title = new QHBoxLayout;
    title->addWidget(m_titleLabel);
    title->addWidget(m_titleEdit, 1);
    auto *kind = new QHBoxLayout;
    kind->addWidget(m_fileRadio);
    kind->addWidget(m_folderRadio);
    kind->addStretch(1);
    kind->addWidget(m_selectButton);
    auto *checks = new QHBoxLayout;
    checks->addWidget(m_deleteSourceBox);
    checks->addWidget(m_enabledBox);
    checks->addStretch(1);

    auto *layout = new QVBoxLayout(m_sourceGroup);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addLayout(title);
    layout->addLayout(kind);
    layout->addWidget(m_sourceLabel);
    layout->addWidget(m_subfoldersBox);
    layout->addStretch(1);
    layout->addLayout(checks);
}

void JobsPage::createDestinationGroup()
{
    m_destinationGroup = GroupAt(this, DestinationGroupRect, "destinationGroup");
    m_serverEdit = Named(new QLineEdit(m_destinationGroup), "serverEdit");
    m_portEdit = Named(new QLineEdit(QString::number(DefaultPorts::Ftp), m_destinationGroup), "portEdit");
    m_usernameEdit = Named(new QLineEdit(m_destinationGroup), "usernameEdit");
    m_passwordEdit = Named(new QLineEdit(m_destinationGroup), "passwordEdit");
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_folderEdit = Named(new QLineEdit(m_destinationGroup), "folderEdit");
    m_serverLabel = Named(BuddyLabel(m_destinationGroup, m_serverEdit), "serverLabel");
    m_portLabel = Named(BuddyLabel(m_destinationGroup, m_portEdit), "portLabel");
    m_usernameLabel = Named(BuddyLabel(m_destinationGroup, m_usernameEdit), "usernameLabel");
    m_passwordLabel = Named(BuddyLabel(m_destinationGroup, m_passwordEdit), "passwordLabel");
    m_folderLabel = Named(BuddyLabel(m_destinationGroup, m_folderEdit), "folderLabel");
    m_connectionButton = Named(new QPushButton(m_destinationGroup), "connectionButton");
    connect(m_connectionButton, &QPushButton::clicked, this, &JobsPage::editConnection);

    QFormLayout *form = TightForm(m_destinationGroup);
    form->addRow(m_serverLabel, m_serverEdit);
    // The port is short: the connection settings' button shares its row. The row spans the
    // group, so that port and button fit beside the longer German labels too.
    m_portEdit->setFixedWidth(PortEditWidth(*m_portEdit));
    auto *portRow = new QHBoxLayout;
    portRow->setSpacing(form->horizontalSpacing());
    portRow->addWidget(m_portLabel);
    portRow->addWidget(m_portEdit);
    portRow->addStretch(1);
    portRow->addWidget(m_connectionButton);
    form->addRow(portRow);
    form->addRow(m_usernameLabel, m_usernameEdit);
    form->addRow(m_passwordLabel, m_passwordEdit);
    form->addRow(m_folderLabel, m_folderEdit);
}

void JobsPage::createScheduleGroup()
{
    m_scheduleGroup = GroupAt(this, ScheduleGroupRect, "scheduleGroup");
    m_slotList = Named(new QListWidget(m_scheduleGroup), "slotList");
    m_slotList->setFlow(QListView::LeftToRight);
    m_slotList->setWrapping(true);
    m_slotList->setResizeMode(QListView::Adjust);
    m_slotList->setUniformItemSizes(true);
    // Rows fill from left to right and wrap; the two columns come from the grid size that
    // eventFilter sets.
    m_slotList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that is always there keeps the viewport's width, and with it the column width,
    // from changing with the content.
    m_slotList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_slotList->viewport()->installEventFilter(this);
    QFont slotFont = m_slotList->font();
    slotFont.setPixelSize(FontPixels - 1);
    m_slotList->setFont(slotFont);
    // The list's row number serves as the slot index elsewhere: markSlots passes it to
    // SlotScrollIndex and applyPreset uses it to look up the preset's marks. The rows must stay in
    // the order of SlotTexts().
    for (const QString &slot : SlotTexts()) {
        auto *item = new QListWidgetItem(slot, m_slotList);
        // Selectable is left out on purpose of the flags: a slot can be ticked, but no row can be
        // highlighted.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }

    m_presetMenu = Named(new QMenu(m_slotList), "presetMenu");
    for (const SchedulePreset &preset : SchedulePresets()) {
        // The lambda captures this copy by value, so each menu entry keeps its own step after the
        // loop has ended. The entry's text is still empty here and is filled in by setTexts.
        const int step = preset.step;
        m_presetActions.append(m_presetMenu->addAction(QString(), this, [this, step] { applyPreset(step); }));
    }
    m_slotList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_slotList, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        // For a scrolling view the requested position is relative to the viewport, not to the
        // widget with its frame, so it is mapped from there.
        m_presetMenu->popup(m_slotList->viewport()->mapToGlobal(position));
    });

    auto *layout = new QVBoxLayout(m_scheduleGroup);
    layout->setContentsMargins(2, 0, 2, 2);
    layout->addWidget(m_slotList);
}

void JobsPage::createActionsGroup()
{
    m_actionsGroup = GroupAt(this, ActionsGroupRect, "actionsGroup");
    m_insertButton = Named(new QPushButton(m_actionsGroup), "insertButton");
    m_deleteButton = Named(new QPushButton(m_actionsGroup), "deleteButton");
    m_logfileButton = Named(new QPushButton(m_actionsGroup), "logfileButton");
    auto *layout = new QVBoxLayout(m_actionsGroup);
    layout->setContentsMargins(10, 4, 10, 6);
    // All three start disabled: no job is loaded that could be deleted or looked up, and the input
    // is not complete.
    for (QPushButton *button : {m_insertButton, m_deleteButton, m_logfileButton}) {
        button->setEnabled(false);
        layout->addWidget(button);
    }
    m_insertButton->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    m_deleteButton->setIcon(Pictures::FilePicture(3));
    m_logfileButton->setIcon(Pictures::TabIcon(1));
    connect(m_insertButton, &QPushButton::clicked, this, &JobsPage::insertJob);
    connect(m_deleteButton, &QPushButton::clicked, this, &JobsPage::deleteJob);
    connect(m_logfileButton, &QPushButton::clicked, this, &JobsPage::openLedgerViewer);
    connect(m_selectButton, &QPushButton::clicked, this, &JobsPage::selectSource);
}

void JobsPage::createJobList()
{
    m_jobList = Named(new QTreeWidget(this), "jobList");
    m_jobList->setGeometry(JobListRect);
    m_jobList->setColumnCount(3);
    m_jobList->setRootIsDecorated(false);
    m_jobList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // At most one row is selected, so the editor stands for one job at a time.
    m_jobList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_jobList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_jobList->header()->setSectionsClickable(false);
    m_jobList->header()->setSectionsMovable(false);
    m_jobList->header()->setSectionResizeMode(QHeaderView::Stretch);
    // eventFilter needs the viewport's mouse presses to notice a click below the last row.
    m_jobList->viewport()->installEventFilter(this);
}

void JobsPage::createTimerGroup()
{
    m_timerGroup = GroupAt(this, TimerGroupRect, "timerGroup");
    m_schedulerSwitchBox = Named(new QCheckBox(m_timerGroup), "schedulerSwitchBox");
    m_countdownLabel = Named(new QLabel(m_timerGroup), "countdownLabel");
    m_countdownLabel->setWordWrap(true);
    m_countdownBar = Named(new QProgressBar(m_timerGroup), "countdownBar");
    // The bar spans one schedule slot in seconds, counted from 1.
    m_countdownBar->setRange(1, ScheduleSlot::Seconds);
    m_countdownBar->setTextVisible(false);
    m_countdownBar->setFixedHeight(8);
    m_intervalLabel = Named(new QLabel(m_timerGroup), "intervalLabel");
    QFont noteFont = m_intervalLabel->font();
    noteFont.setPixelSize(FontPixels - 1);
    m_intervalLabel->setFont(noteFont);
    auto *layout = new QVBoxLayout(m_timerGroup);
    layout->setContentsMargins(5, 0, 4, 3);
    layout->setSpacing(1);
    layout->addWidget(m_schedulerSwitchBox);
    layout->addWidget(m_countdownLabel);
    layout->addWidget(m_countdownBar);
    layout->addWidget(m_intervalLabel);
    connect(m_schedulerSwitchBox, &QCheckBox::toggled, this, &JobsPage::schedulerSwitchToggled);
}

void JobsPage::setTexts()
{
    m_sourceGroup->setTitle(Tr("Source", "Quelle"));
    m_titleLabel->setText(Tr("&Job-Title:", "&Job-Titel:"));
    m_fileRadio->setText(Tr("File", "Datei"));
    m_folderRadio->setText(Tr("Folder", "Ordner"));
    m_sourceLabel->setText(Tr("<blank>", "<leer>"));
    m_subfoldersBox->setText(Tr("Including subfolders", "Unterordner einbeziehen"));
    m_deleteSourceBox->setText(Tr("Delete Source", "Quelle löschen"));
    m_enabledBox->setText(Tr("Enabled", "Aktiviert"));
    m_selectButton->setText(Tr("Select", "Wählen"));
    m_destinationGroup->setTitle(Tr("Destination", "Ziel"));
    m_serverLabel->setText(Tr("&Server:", "&Server:"));
    m_portLabel->setText(Tr("Po&rt:", "Po&rt:"));
    m_usernameLabel->setText(Tr("&Username:", "Ben&utzername:"));
    m_passwordLabel->setText(Tr("&Password:", "&Passwort:"));
    m_folderLabel->setText(Tr("F&older:", "&Ordner:"));
    m_connectionButton->setText(Tr("Connection...", "Verbindung..."));
    m_scheduleGroup->setTitle(Tr("Scheduler", "Scheduler"));
    m_actionsGroup->setTitle(Tr("Actions", "Aktionen"));
    m_insertButton->setText(Tr("Insert", "Einfügen"));
    m_deleteButton->setText(Tr("Delete", "Löschen"));
    m_logfileButton->setText(Tr("Logfile", "Protokoll"));
    m_jobList->setHeaderLabels({Tr("Job", "Job"), Tr("Source", "Quelle"), Tr("Destination", "Ziel")});
    m_timerGroup->setTitle(Tr("Timer (global)", "Timer (global)"));
    m_schedulerSwitchBox->setText(Tr("Enabled", "Aktiviert"));
    m_intervalLabel->setText(Tr("(interval = 5 minutes)", "(Intervall = 5 Minuten)"));
    // Action and preset are paired by index alone, which holds because createScheduleGroup
    // appended one action per preset in the same order.
    for (qsizetype i = 0; i < m_presetActions.size(); ++i) {
        const SchedulePreset &preset = SchedulePresets().at(i);
        m_presetActions[i]->setText(Tr(preset.english, preset.german));
    }
}

void JobsPage::wireEditorChanges()
{
    for (QLineEdit *edit : {m_serverEdit, m_usernameEdit, m_passwordEdit, m_portEdit, m_titleEdit, m_folderEdit})
        connect(edit, &QLineEdit::textChanged, this, &JobsPage::editorChanged);
    for (QCheckBox *box : {m_subfoldersBox, m_enabledBox, m_deleteSourceBox})
        connect(box, &QCheckBox::toggled, this, &JobsPage::editorChanged);
    // Ticking a slot reports itself through itemChanged, so the schedule counts as an edit like
    // the text fields do.
    connect(m_slotList, &QListWidget::itemChanged, this, &JobsPage::editorChanged);
    // One radio button is enough: the two exclude each other, so a switch in either direction
    // toggles the folder button.
    connect(m_folderRadio, &QRadioButton::toggled, this, &JobsPage::sourceKindChanged);
    connect(m_jobList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &JobsPage::showJobListSelectionChange);
}

void JobsPage::clearJobList()
{
    // Clearing the list also clears the selection. Without the blocker that would count as a
    // selection change and load the deselected job over what the editor holds.
    const QSignalBlocker blocker(m_jobList->selectionModel());
    m_jobList->clear();
    // These are bare pointers to rows that clear() has just deleted; left in place, the next
    // selection change would load from them.
    m_selectedRows.clear();
}

void JobsPage::showJobList(const QList<JobListEntry> &entries)
{
    QList<QTreeWidgetItem *> rows;
    for (const JobListEntry &entry : entries)
        rows.append(jobRow(entry));
    m_jobList->addTopLevelItems(rows); // in one go: the view lays out once, not per row
}

bool JobsPage::schedulerSwitchOn() const
{
    return m_schedulerSwitchBox->isChecked();
}

void JobsPage::showSchedulerSwitch(bool on)
{
    // A real change reaches schedulerSwitchToggled just as a click does; setting the state the box
    // already has emits nothing.
    m_schedulerSwitchBox->setChecked(on);
}

void JobsPage::showCountdown(const Countdown &countdown)
{
    // QProgressBar ignores a value outside its range, so at 0 seconds the bar stays as it was
    // while the label still changes.
    m_countdownBar->setValue(countdown.Seconds);
    m_countdownLabel->setText(countdown.LabelText);
}

// The new row belongs to the caller until it is added to the tree. Its title in column 0 is also
// the key by which loadJobFromRow finds the job in the settings.
QTreeWidgetItem *JobsPage::jobRow(const JobListEntry &entry)
{
    auto *item = new QTreeWidgetItem({entry.Title, entry.Source, entry.Destination});
    const int picture = JobListPicture(entry);
    item->setIcon(0, Pictures::FilePicture(picture));
    item->setData(0, PictureRole, picture);
    return item;
}

void JobsPage::showJobListSelectionChange()
{
    // Every row whose selection changed is loaded, the deselected one too.
    QList<QTreeWidgetItem *> changed;
    const QList<QTreeWidgetItem *> selected = m_jobList->selectedItems();
    // Deselected rows are collected before newly selected ones. Going from row A to row B
    // therefore loads A and then B, and the editor ends up with B. When A is only deselected, it
    // is loaded again and unsaved edits are replaced by the stored values.
    for (QTreeWidgetItem *item : std::as_const(m_selectedRows)) {
        if (!selected.contains(item))
            changed.append(item);
    }
    for (QTreeWidgetItem *item : selected) {
        if (!m_selectedRows.contains(item))
            changed.append(item);
    }
    m_selectedRows = selected;
    for (QTreeWidgetItem *item : changed)
        loadJobFromRow(item);
}

void JobsPage::loadJobFromRow(QTreeWidgetItem *item)
{
    // While this is set, filling the fields does not run checkInput, which would switch off the
    // Delete and Logfile buttons enabled just below.
    const QScopedValueRollback loading(m_editorLoading, true);
    const bool sourceMissing = ShowsMissingSource(item);
    const Job job = m_settings.LoadJob(item->text(0));
    m_deleteButton->setEnabled(true);
    // A job that deletes its source is expected to have none after an upload, so a missing source
    // does not close its log.
    m_logfileButton->setEnabled(!sourceMissing || job.KillSource);
    loadJobIntoEditor(job);
    // The fields now equal the stored job, so there is nothing to save; the first edit runs
    // checkInput, which enables the button again if the input is complete.
    m_insertButton->setEnabled(false);
}

void JobsPage::loadJobIntoEditor(const Job &job)
{
    // The rollback restores the value found on entry. Called from loadJobFromRow, the flag thus
    // stays true until that function ends; called on its own, it returns to what it was before.
    const QScopedValueRollback loading(m_editorLoading, true);
    // The whole job is kept, not only the fields shown here, so that its connection settings
    // survive the next save.
    m_editedJob = job;
    m_serverEdit->setText(job.Server);
    m_usernameEdit->setText(job.Username);
    m_passwordEdit->setText(job.Password);
    m_portEdit->setText(job.Port);
    m_titleEdit->setText(job.Title);
    m_folderEdit->setText(job.Folder);
    m_subfoldersBox->setChecked(job.Subfolders);
    m_enabledBox->setChecked(job.active);
    m_deleteSourceBox->setChecked(job.KillSource);

    m_sourceLabel->setText(job.Source);
    if (job.IsFolder()) {
        // The path is stored before the radio button is switched, because the switch runs
        // sourceKindChanged, which already reads the path to draw the caption.
        m_chosenFolder = job.Source;
        m_folderRadio->setChecked(true);
    } else {
        m_chosenFile = job.Source;
        m_fileRadio->setChecked(true);
    }
    // Needed besides the radio buttons: when the new job has the same source kind as the last one,
    // nothing toggles and sourceKindChanged does not run.
    MakeCapt();
    markSlots(job.Slots);
}

Job JobsPage::jobFromEditor() const
{
    // Starting from the loaded job keeps what has no field on this tab, such as passive mode;
    // every value with a field is then overwritten.
    Job job = m_editedJob;
    job.Title = m_titleEdit->text();
    job.Source = chosenSource();
    job.Server = m_serverEdit->text();
    job.Username = m_usernameEdit->text();
    job.Password = m_passwordEdit->text();
    job.Port = m_portEdit->text();
    job.Folder = m_folderEdit->text();
    job.Subfolders = m_subfoldersBox->isChecked();
    job.active = m_enabledBox->isChecked();
    job.KillSource = m_deleteSourceBox->isChecked();
    // The copy still holds the slots of the job as loaded, so they are dropped before the ticked
    // ones are collected in list order.
    job.Slots.clear();
    for (int index = 0; index < m_slotList->count(); ++index) {
        if (m_slotList->item(index)->checkState() == Qt::Checked)
            job.Slots.append(m_slotList->item(index)->text());
    }
    return job;
}

QString JobsPage::chosenSource() const
{
    // The file and the folder are remembered apart, so switching the kind back and forth loses
    // neither choice.
    return m_folderRadio->isChecked() ? m_chosenFolder : m_chosenFile;
}

void JobsPage::markSlots(const QStringList &slots)
{
    // Keeps itemChanged from going out for each slot that is ticked or cleared. The view still
    // repaints, because the signals of the model behind it are not blocked.
    const QSignalBlocker blocker(m_slotList);
    QList<int> marked;
    for (int index = 0; index < m_slotList->count(); ++index) {
        // Slots are matched by their text, so a text that is not in the list ticks nothing.
        const bool bound = slots.contains(m_slotList->item(index)->text());
        m_slotList->item(index)->setCheckState(bound ? Qt::Checked : Qt::Unchecked);
        if (bound)
            marked.append(index);
    }
    // A result of -1 means that no slot is marked, and the list stays where it was.
    const int top = SlotScrollIndex(marked, m_clock().time());
    if (top >= 0)
        m_slotList->scrollToItem(m_slotList->item(top), QAbstractItemView::PositionAtTop);
}

void JobsPage::editorChanged()
{
    if (!m_editorLoading)
        checkInput();
}

// Delete and Logfile belong to a job as loaded from the list. Once something is edited, the fields
// may no longer describe a stored job, so both go off, and Insert depends on whether the input is
// complete.
void JobsPage::checkInput()
{
    m_deleteButton->setEnabled(false);
    m_logfileButton->setEnabled(false);
    m_insertButton->setEnabled(IsInputComplete(jobFromEditor()));
}

void JobsPage::MakeCapt()
{
    const QString path = chosenSource();
    // The room runs from the label's left edge to 8 pixels before the group's right edge. With the
    // label at x = 10 in the 209-pixel group that is 209 - 8 - 10 = 191 pixels.
    const int available = m_sourceGroup->width() - SourceLabelMargin - m_sourceLabel->x();
    const QFontMetrics metrics = m_sourceLabel->fontMetrics();
    // The tooltip gets the full path, since the label may show only its end.
    m_sourceLabel->setToolTip(path);
    m_sourceLabel->setText(ShortenedCaption(path, [&metrics](const QString &text) {
        return metrics.horizontalAdvance(text);
    }, available));
    // Only an empty path gives an empty caption, as a shortened one starts with "...". The
    // placeholder then stands without a tooltip.
    if (m_sourceLabel->text().isEmpty()) {
        m_sourceLabel->setToolTip(QString());
        m_sourceLabel->setText(LangText(QStringLiteral("<blank>"), QStringLiteral("<leer>")));
    }
}

void JobsPage::sourceKindChanged()
{
    const bool folder = m_folderRadio->isChecked();
    m_subfoldersBox->setVisible(folder);
    m_selectButton->setIcon(Pictures::FilePicture(folder ? Pictures::SelectFolderPicture
                                                        : Pictures::SelectFilePicture));
    MakeCapt();
    // The Insert button follows the source of the kind now chosen.
    editorChanged();
}

void JobsPage::selectSource()
{
    if (m_folderRadio->isChecked()) {
        auto *picker = new QFileDialog(this, LangText(QStringLiteral("Which folder you want to copy?"),
                                                      QStringLiteral("Welchen Ordner wollen Sie kopieren?")));
        // open() returns at once and the answer arrives through the signals, so the picker must
        // outlive this function and deletes itself when it closes.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->setFileMode(QFileDialog::Directory);
        picker->setOption(QFileDialog::ShowDirsOnly);
        connect(picker, &QFileDialog::fileSelected, this, &JobsPage::folderChosen);
        connect(picker, &QFileDialog::rejected, this, &JobsPage::checkInput);
        picker->open();
        return;
    }
    m_filePicker->setWindowTitle(LangText(QStringLiteral("Select a file..."), QStringLiteral("Datei wählen...")));
    // Also false while no file has been chosen, in which case the picker opens without a
    // preselected file.
    if (QFile::exists(m_chosenFile))
        m_filePicker->selectFile(m_chosenFile);
    m_filePicker->open();
}

void JobsPage::fileChosen(const QString &file)
{
    m_chosenFile = file;
    m_sourceLabel->setText(file);
    MakeCapt();
    checkInput();
}

void JobsPage::folderChosen(const QString &folder)
{
    // The separator is added here and not in chosenSource, so a path loaded from the settings is
    // used as it was stored.
    m_chosenFolder = WithTrailingSeparator(folder);
    MakeCapt();
    checkInput();
}

void JobsPage::insertJob()
{
    m_deleteButton->setEnabled(false);
    const QString title = m_titleEdit->text();
    // Only a title already in the settings raises the question; a refusal leaves the stored job
    // and the fields untouched.
    if (m_settings.HasJob(title)
        && !UserDialogs::Ask(window(), ConfirmTitle(), OverwriteQuestion(title)))
        return;
    // A failed save is reported and ends here, without settingsChanged, and the fields keep the
    // input for another try.
    try {
        m_settings.SaveJob(jobFromEditor());
    } catch (const MessageError &error) {
        Q_EMIT errorOccurred(error.message());
        return;
    }
    Q_EMIT settingsChanged();
}

void JobsPage::deleteJob()
{
    // The field still holds the stored title: the button is enabled only when a row is loaded, and
    // typing in the title switches it off.
    const QString title = m_titleEdit->text();
    if (!UserDialogs::Ask(window(), ConfirmTitle(), DeleteQuestion(title)))
        return;
    m_deleteButton->setEnabled(false);
    try {
        m_settings.DeleteJob(title);
    } catch (const MessageError &error) {
        Q_EMIT errorOccurred(error.message());
        return;
    }
    // Each field that really changes runs editorChanged, and with the server empty the input is
    // incomplete, so Insert goes off without a line of its own.
    for (QLineEdit *edit : {m_serverEdit, m_usernameEdit, m_passwordEdit, m_titleEdit, m_folderEdit})
        edit->clear();
    m_portEdit->setText(QString::number(DefaultPorts::Ftp));
    m_subfoldersBox->setChecked(false);
    // Otherwise the deleted job's connection settings, which are not visible here, would pass into
    // the next job entered.
    m_editedJob = NewEditorJob();
    Q_EMIT settingsChanged();
}

void JobsPage::editConnection()
{
    // The dialog gets the fields as they are now, so a connection test uses values typed but not
    // yet saved.
    auto *dialog = new ConnectionDialog(jobFromEditor(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // accepted is emitted before the dialog deletes itself on closing, so its values can still be
    // read here.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { takeConnectionSettings(dialog->job()); });
    dialog->open();
}

// The dialog edited the editor's job (it is modal), and only what the editor does not show
// besides the port, which follows a change of protocol.
void JobsPage::takeConnectionSettings(const Job &edited)
{
    // The whole job can be taken over because jobFromEditor puts the visible fields on top again;
    // of these only the port may have changed, so only its field is refreshed.
    m_editedJob = edited;
    m_portEdit->setText(edited.Port);
    // Called directly because a change of, say, passive mode touches no field; without it Insert
    // would not notice that there is something to save.
    editorChanged();
}

void JobsPage::openLedgerViewer()
{
    // The path comes from chosenSource, since the label may hold a shortened caption or the
    // placeholder.
    Q_EMIT ledgerViewerRequested(chosenSource(), m_subfoldersBox->isChecked(), m_titleEdit->text());
}

void JobsPage::applyPreset(int step)
{
    const QSignalBlocker blocker(m_slotList);
    const QList<bool> marks = PresetMarks(step);
    for (int index = 0; index < m_slotList->count() && index < marks.size(); ++index)
        m_slotList->item(index)->setCheckState(marks.at(index) ? Qt::Checked : Qt::Unchecked);
}

bool JobsPage::eventFilter(QObject *watched, QEvent *event)
{
    // The schedule list shows its slots in two columns.
    if (watched == m_slotList->viewport() && event->type() == QEvent::Resize) {
        const int rowHeight = m_slotList->sizeHintForRow(0);
        // The division rounds down, so two cells always fit side by side: a viewport of 117 pixels
        // gives cells of 58, together 116.
        m_slotList->setGridSize(QSize(m_slotList->viewport()->width() / 2, rowHeight));
    }
    // A click into the empty part of the job list deselects the row, which loads it again.
    if (m_jobList && watched == m_jobList->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_jobList->indexAt(mouse->position().toPoint()).isValid())
            m_jobList->clearSelection();
    }
    // Nothing is swallowed here: both lists still handle the resize or click themselves
    // afterwards.
    return QWidget::eventFilter(watched, event);
}
