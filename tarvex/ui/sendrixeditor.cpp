// The job editor of the main window: the job list, loading, checking, saving and deleting a job.

#include "sendrix.h"

#include "editorrules.h"
#include "inifile.h"
#include "lang.h"
#include "ledgerviewer.h"
#include "mailsender.h"
#include "messageerror.h"
#include "paths.h"
#include "pictures.h"
#include "programinfo.h"
#include "scheduler.h"
#include "userdialogs.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace {

// Item data role under which jobRow stores the picture number in column 0, so ShowsMissingSource
// can later tell a row's state without asking the settings again.
constexpr int PictureRole = Qt::UserRole;
// Pixels MakeCapt keeps free between the path label and the right edge of GroupBox2.
constexpr int SourceLabelMargin = 8;

// Pictures come in pairs per state: 0 and 1 active, 2 and 3 inactive, 4 and 5 for the remaining
// state. The even number is the folder, the odd one the file, so an inactive file job gets 2 + 1 =
// 3. ShowsMissingSource depends on this numbering.
int JobListPicture(const JobListEntry &entry)
{
    const int stateBase = entry.State == JobState::Active ? 0 : entry.State == JobState::Inactive ? 2 : 4;
    return stateBase + (entry.IsFolder ? 0 : 1);
}

// Tests for the third pair from JobListPicture. A row without stored data reads as 0 and so counts
// as an active folder.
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

// Rebuilds the job list and reloads the scheduler switch and mail setup from the settings. Saving
// and deleting a job end here too, so the list shows what is stored. A MessageError skips the
// remaining steps and is shown.
void TSendrix::MyCreate()
{
    m_mail->setSettingsLoading(true);
    {
        // Clearing the list deletes its items. The selection model stays silent meanwhile, so no
        // selection change is handled for rows that are going away, and m_selectedRows must be
        // emptied with them or it would hold dangling pointers.
        const QSignalBlocker blocker(ListView1->selectionModel());
        ListView1->clear();
        m_selectedRows.clear();
    }
    HelpFile = HelpFilePath();
    try {
        if (m_settings.RetireGlobalSchedule()) {
            UserDialogs::Inform(this, LangText(QStringLiteral("Important Note"), QStringLiteral("Wichtiger Hinweis")),
                                LangText(QStringLiteral("In this new Version, all Jobs can be triggered individualy!\n"
                                                        "Please set up the times."),
                                         QStringLiteral("In der neuen Version können alle Jobs individuell ausgeführt werden!\n"
                                                        "Bitte stellen Sie die entspr. Zeiten ein.")));
        }
        QList<QTreeWidgetItem *> rows;
        for (const JobListEntry &entry : m_settings.ListJobs())
            rows.append(jobRow(entry));
        ListView1->addTopLevelItems(rows); // in one go: the view lays out once, not per row
        CheckBox3->setChecked(m_settings.LoadSchedulerSwitch());
        // Qt reports a toggle only when the box really changes, so the timer is started here
        // explicitly for a box that was already checked.
        if (CheckBox3->isChecked())
            JobScheduler().tickTimer().start();
        m_mail->LoadMailSetup();
    } catch (const MessageError &error) {
        showError(error.message());
    }
    // Reached after a caught MessageError as well, so the mail part does not remain in its loading
    // state.
    m_mail->setSettingsLoading(false);
}

// The new row has no parent; addTopLevelItems in MyCreate hands it to the tree. The title in
// column 0 is also the key by which ListView1SelectItem loads the job.
QTreeWidgetItem *TSendrix::jobRow(const JobListEntry &entry)
{
    auto *item = new QTreeWidgetItem({entry.Title, entry.Source, entry.Destination});
    const int picture = JobListPicture(entry);
    item->setIcon(0, Pictures::FilePicture(picture));
    item->setData(0, PictureRole, picture);
    return item;
}

// Given several rows, each load overwrites the one before, and the editor ends up with the job of
// the last.
void TSendrix::showJobListSelectionChange(const QList<QTreeWidgetItem *> &items)
{
    for (QTreeWidgetItem *item : items)
        ListView1SelectItem(item);
}

void TSendrix::ListView1SelectItem(QTreeWidgetItem *item)
{
    // Filling the controls fires the same change signals as typing. While this flag is set
    // Edit1Change ignores them; otherwise CheckIt would switch off the Delete and Logfile buttons
    // enabled just below.
    m_editorLoading = true;
    BitBtn4->setEnabled(true);
    BitBtn7->setEnabled(!ShowsMissingSource(item));
    const Job job = m_settings.LoadJob(item->text(0));
    Edit1->setText(job.Server);
    Edit2->setText(job.Username);
    Edit3->setText(job.Password);
    Edit4->setText(job.Port);
    Edit5->setText(job.Title);
    Edit6->setText(job.Folder);
    CheckBox1->setChecked(job.Subfolders);
    CheckBox2->setChecked(job.active);
    CheckBox5->setChecked(job.KillSource);
    // editedJob puts this value back into the job, so saving a loaded job does not lose it.
    m_editedPassive = job.Passive;
    // A missing source does not block the log of a job with KillSource. This needs the loaded job,
    // so it corrects the earlier decision, which knew just the row's picture.
    if (job.KillSource && ShowsMissingSource(item))
        BitBtn7->setEnabled(true);

    Label9->setText(job.Source);
    // MakeCapt chooses between LFolder and LFile by the radio button, so path and button must both
    // be set before it runs. The field of the other kind keeps its earlier path, which shows up
    // again when the user switches kinds.
    if (job.IsFolder()) {
        LFolder = job.Source;
        RadioButton2->setChecked(true);
    } else {
        LFile = job.Source;
        RadioButton1->setChecked(true);
    }
    MakeCapt();
    markSlots(job.Slots);
    // Nothing differs from the stored job yet. The first edit enables Insert through CheckIt if
    // the input is complete.
    BitBtn1->setEnabled(false);
    m_editorLoading = false;
}

// Slots are matched by the exact text of the list rows. Signals are blocked because setting a
// check state reports an item change for every row altered.
void TSendrix::markSlots(const QStringList &slots)
{
    const QSignalBlocker blocker(CheckListBox1);
    QList<int> marked;
    for (int index = 0; index < CheckListBox1->count(); ++index) {
        const bool bound = slots.contains(CheckListBox1->item(index)->text());
        CheckListBox1->item(index)->setCheckState(bound ? Qt::Checked : Qt::Unchecked);
        if (bound)
            marked.append(index);
    }
    // A negative index means there is nothing to scroll to. Otherwise the chosen row, which
    // depends on the marks and the time of day, moves to the top.
    const int top = SlotScrollIndex(marked, m_clock().time());
    if (top >= 0)
        CheckListBox1->scrollToItem(CheckListBox1->item(top), QAbstractItemView::PositionAtTop);
}

void TSendrix::Edit1Change()
{
    if (!m_editorLoading)
        CheckIt();
}

// After an edit the controls may no longer match the stored job, so Delete and Logfile go off
// until a row is loaded again. Insert depends on the completeness of the job as editedJob would
// save it.
void TSendrix::CheckIt()
{
    BitBtn4->setEnabled(false);
    BitBtn7->setEnabled(false);
    BitBtn1->setEnabled(IsInputComplete(editedJob()));
}

// Fits the path into the room right of the label's left edge: with a group 400 pixels wide and the
// label at x = 100, 400 - 8 - 100 = 292 remain. The text is for display alone; the full path stays
// in LFolder or LFile and in the tooltip.
void TSendrix::MakeCapt()
{
    const QString path = RadioButton2->isChecked() ? LFolder : LFile;
    const int available = GroupBox2->width() - SourceLabelMargin - Label9->x();
    const QFontMetrics metrics = Label9->fontMetrics();
    Label9->setToolTip(path);
    Label9->setText(ShortenedCaption(path, [&metrics](const QString &text) {
        return metrics.horizontalAdvance(text);
    }, available));
    if (Label9->text().isEmpty()) {
        Label9->setToolTip(QString());
        Label9->setText(LangText(QStringLiteral("<blank>"), QStringLiteral("<leer>")));
    }
}

// The subfolder box is merely hidden for a file source. It keeps its check state, and editedJob
// still reads it.
void TSendrix::RadioButton2Click()
{
    const bool folder = RadioButton2->isChecked();
    CheckBox1->setVisible(folder);
    BitBtn3->setIcon(Pictures::FilePicture(folder ? Pictures::SelectFolderPicture
                                                  : Pictures::SelectFilePicture));
    MakeCapt();
    // The Insert button follows the source of the kind now chosen.
    Edit1Change();
}

void TSendrix::BitBtn3Click()
{
    if (RadioButton2->isChecked()) {
        auto *picker = new QFileDialog(this, LangText(QStringLiteral("Which folder you want to copy?"),
                                                      QStringLiteral("Welchen Ordner wollen Sie kopieren?")));
        // open() returns at once and the choice arrives by signal, so the picker cannot be a local
        // object. It deletes itself on closing, since each click creates a new one.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        picker->setFileMode(QFileDialog::Directory);
        picker->setOption(QFileDialog::ShowDirsOnly);
        connect(picker, &QFileDialog::fileSelected, this, &TSendrix::FolderPickerDone);
        connect(picker, &QFileDialog::rejected, this, &TSendrix::CheckIt);
        picker->open();
        return;
    }
    OpenDialog1->setWindowTitle(LangText(QStringLiteral("Select a file..."), QStringLiteral("Datei wählen...")));
    if (QFile::exists(LFile))
        OpenDialog1->selectFile(LFile);
    OpenDialog1->open();
}

void TSendrix::OpenDialog1CanClose(const QString &file)
{
    // LFile has to be set first: MakeCapt and CheckIt both read the path from it, and MakeCapt
    // replaces the label text.
    LFile = file;
    Label9->setText(file);
    MakeCapt();
    CheckIt();
}

void TSendrix::FolderPickerDone(const QString &folder)
{
    // A picked folder is stored with a trailing separator, the form in which editedJob and the log
    // viewer then receive it.
    LFolder = WithTrailingSeparator(folder);
    MakeCapt();
    CheckIt();
}

// Takes the source from LFolder or LFile, because Label9 may show a shortened path or the blank
// placeholder.
Job TSendrix::editedJob() const
{
    Job job;
    job.Title = Edit5->text();
    job.Source = RadioButton2->isChecked() ? LFolder : LFile;
    job.Server = Edit1->text();
    job.Username = Edit2->text();
    job.Password = Edit3->text();
    job.Port = Edit4->text();
    job.Folder = Edit6->text();
    job.Subfolders = CheckBox1->isChecked();
    job.active = CheckBox2->isChecked();
    job.KillSource = CheckBox5->isChecked();
    job.Passive = m_editedPassive;
    for (int index = 0; index < CheckListBox1->count(); ++index) {
        if (CheckListBox1->item(index)->checkState() == Qt::Checked)
            job.Slots.append(CheckListBox1->item(index)->text());
    }
    return job;
}

void TSendrix::BitBtn1Click()
{
    BitBtn4->setEnabled(false);
    const QString title = Edit5->text();
    // The title names the section in the settings file. A changed title that matches no section is
    // therefore saved without a question.
    if (IniFile(m_settings.path()).sectionExists(title)
        && !UserDialogs::Ask(this, ConfirmTitle(), OverwriteQuestion(title)))
        return;
    try {
        m_settings.SaveJob(editedJob());
    } catch (const MessageError &error) {
        showError(error.message());
        // The editor keeps its contents after a failed save, so the user can correct them and try
        // again.
        return;
    }
    MyCreate();
}

void TSendrix::BitBtn4Click()
{
    const QString title = Edit5->text();
    if (!UserDialogs::Ask(this, ConfirmTitle(), DeleteQuestion(title)))
        return;
    BitBtn4->setEnabled(false);
    try {
        m_settings.DeleteJob(title);
    } catch (const MessageError &error) {
        showError(error.message());
        return;
    }
    // The source path and the schedule marks are left as they are. The port goes back to 21, the
    // standard FTP control port, instead of being emptied.
    for (QLineEdit *edit : {Edit1, Edit2, Edit3, Edit5, Edit6})
        edit->clear();
    Edit4->setText(QStringLiteral("21"));
    CheckBox1->setChecked(false);
    MyCreate();
}

// Passes what the controls hold, with the full source path rather than the caption.
void TSendrix::BitBtn7Click()
{
    Log->ShowJob(RadioButton2->isChecked() ? LFolder : LFile, CheckBox1->isChecked(), Edit5->text());
}

void TSendrix::SetPresetMarks(int step)
{
    const QSignalBlocker blocker(CheckListBox1);
    const QList<bool> marks = PresetMarks(step);
    // Stops at the shorter of list and preset; rows beyond the preset keep their marks.
    for (int index = 0; index < CheckListBox1->count() && index < marks.size(); ++index)
        CheckListBox1->item(index)->setCheckState(marks.at(index) ? Qt::Checked : Qt::Unchecked);
}

bool TSendrix::eventFilter(QObject *watched, QEvent *event)
{
    // The schedule list shows its slots in two columns.
    if (watched == CheckListBox1->viewport() && event->type() == QEvent::Resize) {
        // Integer division rounds down, so two columns fit: a viewport 201 pixels wide gives cells
        // of 100.
        const int rowHeight = CheckListBox1->sizeHintForRow(0);
        CheckListBox1->setGridSize(QSize(CheckListBox1->viewport()->width() / 2, rowHeight));
    }
    // A click into the empty part of the job list deselects the row, which loads it again.
    if (ListView1 && watched == ListView1->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!ListView1->indexAt(mouse->position().toPoint()).isValid())
            ListView1->clearSelection();
    }
    // Neither event is consumed, so the views still do their own resizing and mouse handling.
    return QMainWindow::eventFilter(watched, event);
}
