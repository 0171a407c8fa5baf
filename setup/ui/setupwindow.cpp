/*
 * Runs the installer window around a private work folder: it extracts the payload's setup list
 * there, fills the controls from it and copies the entries to the chosen folder on request. The
 * constructor connects the controls first, then FormCreate makes the work folder, loads the
 * payload and applies the list. A click on the install button goes through ReportingErrors to
 * installPayload, which uses the payload already loaded. OfferAutoStart decides once which program
 * may be started, and StartAutoStartProgram later relies on that decision. FormClose, called on
 * closing and on destruction, drops the list and the work folder.
 */
#include "setup/ui/setupwindow.h"

#include "common/lang.h"
#include "common/maker.h"
#include "common/paths.h"
#include "common/ui/aboutbox.h"
#include "common/ui/clicklabel.h"
#include "common/ui/userdialogs.h"
#include "common/ui/windowplacement.h"
#include "setup/installflow.h"
#include "setup/ui/pictures.h"
#include "setup/ui/shellopen.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace {

const char UpxPage[] = "https://upx.github.io/";

// The installer's about box; its product line and subtitle are set each time it is shown.
AboutBox::Content InstallerAbout(const QStyle &style)
{
    // The content is complete enough to build the box, but "Setup" is only a first value:
    // showAboutBox adds the version before the box appears. The lambda captures nothing, so it
    // does not depend on any window's lifetime.
    AboutBox::Content content;
    content.icon = InstallerIcon();
    content.product = QStringLiteral("Setup");
    content.detail = MakerName();
    content.makerLogo = MakerLogo();
    content.okIcon = style.standardIcon(QStyle::SP_DialogOkButton);
    content.arrangement = AboutBox::Arrangement::FixedFrame;
    content.openUrl = [](const QUrl &url) { ShellOpen::OpenUrl(url); };
    return content;
}

// Returns a reference, so that SetFolderPicker can assign through it and PickFolder sees the
// change at its next call.
std::function<QString(QWidget *, const QString &)> &FolderPicker()
{
    static std::function<QString(QWidget *, const QString &)> picker;
    return picker;
}

QString PickFolder(QWidget *parent, const QString &instruction)
{
    if (FolderPicker())
        return FolderPicker()(parent, instruction);
    return QFileDialog::getExistingDirectory(parent, instruction, QString(),
                                             QFileDialog::ShowDirsOnly);
}

// An error that reaches a handler is shown the way the program shows every failure.
template <typename Action>
void ReportingErrors(QWidget *window, Action action)
{
    // Catches MessageError alone. An action that raises it is left at that point, so in
    // installPayload a failed copy skips the success message, the program start and the closing.
    try {
        action();
    } catch (const MessageError &error) {
        UserDialogs::ShowError(window, QStringLiteral("Setup"), error.message());
    }
}

template <typename Control>
Control *Place(Control *control, const char *name, const QRect &geometry)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
}

QPushButton *PictureButton(QWidget *parent, const char *name, QStyle::StandardPixmap picture, int top)
{
    auto *button = Place(new QPushButton(parent), name, QRect(288, top, 97, 25));
    button->setIcon(parent->style()->standardIcon(picture));
    return button;
}

} // namespace

// Called by main once the QApplication exists and before the window is made, so that the name is
// in place for everything the window does.
void SetUpInstallerApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Setup"));
}

SetupWindow::SetupWindow(const QString &executable, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_executable(executable)
{
    CreateControls();
    // A MessageError in FormCreate does not stop the window from opening; the controls keep
    // whatever state they had reached, starting from the defaults CreateControls gave them.
    ReportingErrors(this, [this] { FormCreate(); });
}

SetupWindow::~SetupWindow()
{
    // Covers a window that goes without a close event; after a normal close it finds everything
    // already released.
    FormClose();
}

void SetupWindow::CreateControls()
{
    setObjectName(QStringLiteral("SetupWindow"));
    setWindowTitle(QStringLiteral("Setup"));
    setFixedSize(401, 153);
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    auto *bevel = Place(new QFrame(this), "frame", QRect(0, 0, 401, 153));
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);

    m_targetLabel = Place(new QLabel(QStringLiteral("Zielverzeichnis:"), this), "targetLabel", QRect(8, 8, 73, 13));
    m_targetEdit = Place(new QLineEdit(this), "targetEdit", QRect(8, 24, 241, 21));
    m_targetLabel->setBuddy(m_targetEdit);
    m_browseButton = Place(new QToolButton(this), "browseButton", QRect(248, 24, 23, 22));
    m_browseButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));

    m_infoText = Place(new QPlainTextEdit(this), "infoText", QRect(8, 48, 273, 65));
    m_infoText->setReadOnly(true);
    m_infoText->setFrameStyle(QFrame::NoFrame);
    m_infoText->setFocusPolicy(Qt::NoFocus);
    m_infoText->setBackgroundRole(QPalette::Button);
    m_infoText->viewport()->setBackgroundRole(QPalette::Button);

    m_autoStartBox = Place(new QCheckBox(QStringLiteral("... Ausführen"), this), "autoStartBox", QRect(8, 112, 265, 17));
    m_autoStartBox->setChecked(true);
    m_closeWhenDoneBox = Place(new QCheckBox(QStringLiteral("Nach beenden schliessen"), this), "closeWhenDoneBox", QRect(8, 128, 185, 17));
    m_closeWhenDoneBox->setChecked(true);

    m_installButton = PictureButton(this, "installButton", QStyle::SP_DialogOkButton, 24);
    m_installButton->setDefault(true);
    // Off until the target field holds more than blanks, which updateInstallButton checks at every
    // change of the text.
    m_installButton->setEnabled(false);
    m_aboutButton = PictureButton(this, "aboutButton", QStyle::SP_MessageBoxInformation, 56);
    m_exitButton = PictureButton(this, "exitButton", QStyle::SP_DialogCloseButton, 88);

    m_upxNote = Place(new ClickLabel(this), "upxNote", QRect(312, 120, 70, 27));
    m_upxNote->setPixmap(UpxNotePicture());
    m_upxNote->setCursor(Qt::PointingHandCursor);
    m_upxNote->hide();

    m_aboutBox = new AboutBox(InstallerAbout(*style()), this);

    connect(m_targetEdit, &QLineEdit::textChanged, this, &SetupWindow::updateInstallButton);
    // Return in a line edit presses a default button only inside a QDialog. This is a plain
    // QWidget, so the key is connected here, and a disabled button ignores animateClick.
    connect(m_targetEdit, &QLineEdit::returnPressed, m_installButton, &QPushButton::animateClick);
    connect(m_browseButton, &QToolButton::clicked, this, &SetupWindow::browseTargetFolder);
    connect(m_installButton, &QPushButton::clicked, this, &SetupWindow::install);
    connect(m_exitButton, &QPushButton::clicked, this, &SetupWindow::close);
    connect(m_aboutButton, &QPushButton::clicked, this, &SetupWindow::showAboutBox);
    connect(m_upxNote, &ClickLabel::clicked, this, &SetupWindow::openUpxPage);

    CenterOnScreen(*this);
}

void SetupWindow::FormCreate()
{
    m_folders = SetupFolders::Resolve();
    m_targetLabel->setText(LangText(QStringLiteral("Target fol&der:"), QStringLiteral("Zielor&dner:")));
    m_installButton->setText(LangText(QStringLiteral("&OK"), QStringLiteral("&OK")));
    m_exitButton->setText(LangText(QStringLiteral("&Exit"), QStringLiteral("B&eenden")));
    m_aboutButton->setText(LangText(QStringLiteral("&Info"), QStringLiteral("&Info")));
    m_closeWhenDoneBox->setText(LangText(QStringLiteral("Close if fini&shed"), QStringLiteral("Nach beenden &schliessen")));
    m_upxNote->setToolTip(LangText(QStringLiteral("This archive is compressed with UPX."),
                                   QStringLiteral("Dieses Archiv wurde mit UPX komprimiert.")));

    // The order matters: the work folder must exist before its path can go to the payload's
    // options and to m_listPath, and both are set before anything is loaded. If the folder cannot
    // be made, the MessageError ends FormCreate here, so no payload is loaded and WorkFolder()
    // returns an empty string.
    m_workFolder = std::make_unique<SetupWorkFolder>(m_folders.temp);
    m_payload.TempOptions().SetTempFolder(m_workFolder->Path());
    m_listPath = SetupList::PathIn(m_workFolder->Path());
    // A program without a payload still gets a working window; ApplySetupList then finds no list
    // to extract.
    if (TExtraResManager::ContainsExtraResources(m_executable))
        m_payload.LoadFromFile(m_executable, true);
    ApplySetupList();
}

// Only a list this installer extracted into its own folder is read; without one every key
// reads as its default.
void SetupWindow::ApplySetupList()
{
    const bool extracted = SetupList::Extract(m_payload.Resources(), m_listPath);
    m_list = std::make_unique<SetupList>(extracted ? m_listPath : QString());
    const QString target = m_list->TargetFolder(m_folders);

    setWindowTitle(m_list->Title());
    m_upxNote->setVisible(m_list->Compressed());
    if (const QString info = m_list->Info(); !info.isEmpty())
        m_infoText->appendPlainText(info);
    ShowReadme();
    OfferAutoStart(m_list->AutoStart());
    // Fires textChanged, so updateInstallButton has already run when the lock is looked at.
    m_targetEdit->setText(target);
    // An empty target is never locked, as the user could then neither type nor browse for one. For
    // a locked target of blanks only, updateInstallButton has just disabled the button, so it is
    // enabled again here.
    if (!m_targetEdit->text().isEmpty() && m_list->Locked()) {
        m_installButton->setEnabled(true);
        m_targetEdit->setReadOnly(true);
        m_targetEdit->setBackgroundRole(QPalette::Button);
        QPalette palette = m_targetEdit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        m_targetEdit->setPalette(palette);
        m_browseButton->setEnabled(false);
    }
}

// A program is offered only by a plain file name, so that what starts lies in the target folder.
void SetupWindow::OfferAutoStart(const QString &program)
{
    // Starts from "no program", and a rejected name leaves it so: the box is hidden and
    // StartAutoStartProgram returns at once. An empty name takes the else branch and ends the same
    // way, but without a message.
    m_autoStartProgram.clear();
    if (!program.isEmpty() && !IsPlainFileName(program)) {
        UserDialogs::ShowError(this, LangText(QStringLiteral("Error"), QStringLiteral("Fehler")),
                               LangText(QStringLiteral("The program \"%1\" that the setup list names for starting "
                                                       "is no file name in the target folder; it is not started."),
                                        QStringLiteral("Das Programm \"%1\", das die Setup-Liste zum Starten nennt, "
                                                       "ist kein Dateiname im Zielordner; es wird nicht gestartet."))
                                   .arg(program));
    } else {
        m_autoStartProgram = program;
    }
    if (!m_autoStartProgram.isEmpty())
        m_autoStartBox->setText(LangText(QStringLiteral("Autorun ") + m_autoStartProgram,
                                         m_autoStartProgram + QStringLiteral(" automatisch ausführen")));
    m_autoStartBox->setVisible(!m_autoStartProgram.isEmpty());
}

void SetupWindow::ShowReadme()
{
    // The count sets how often the read-me is opened: 2 requests write it twice to the same path
    // and open it twice. The work folder must still exist, so this runs before any FormClose.
    for (int request = m_list->ReadmeRequests(); request > 0; --request) {
        const QString readme = WriteReadme(m_payload.Resources(), m_workFolder->Path());
        if (!readme.isEmpty())
            ShellOpen::OpenFile(readme);
    }
}

void SetupWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // With a locked target the first focus would land in a field that takes no input. The button
    // gets it instead, unless the user has already moved to another control.
    if (m_targetEdit->isReadOnly() && (focusWidget() == nullptr || focusWidget() == m_targetEdit))
        m_installButton->setFocus();
}

void SetupWindow::updateInstallButton()
{
    m_installButton->setEnabled(!m_targetEdit->text().trimmed().isEmpty());
}

void SetupWindow::browseTargetFolder()
{
    const QString remembered = m_targetEdit->text();
    QString chosen = PickFolder(this, QStringLiteral("Wählen Sie das Zielverzeichnis aus"));
    // Cancelling yields an empty string, which must not wipe out the target entered before.
    if (chosen.trimmed().isEmpty())
        chosen = remembered;
    m_targetEdit->setText(chosen);
}

void SetupWindow::install()
{
    ReportingErrors(this, [this] { installPayload(); });
}

// Works with the payload loaded at start-up: it stays open, so it is read once.
void SetupWindow::installPayload()
{
    const QString folder = WithTrailingSeparator(m_targetEdit->text());
    // Stays true unless MyMkDir was tried and failed. A missing folder thus ends in two ways:
    // after "no" nothing more happens and the window stays open, after a failed attempt the error
    // is shown.
    bool folderMade = true;
    if (!QFileInfo(folder).isDir()
        && UserDialogs::Ask(this, LangText(QStringLiteral("Confirm"), QStringLiteral("Bestätigen")),
                            LangText(QStringLiteral("The folder does not exist! Will you create the folder?"),
                                     QStringLiteral("Der Ordner existiert nicht! Soll der Ordner erstellt werden?"))))
        folderMade = ::MyMkDir(folder);

    // Looks at the disk again instead of trusting folderMade, which is also true when the user
    // declined.
    if (QFileInfo(folder).isDir()) {
        const QString count = QString::number(InstallEntries(m_payload.Resources(), folder));
        UserDialogs::Inform(this, LangText(QStringLiteral("Information"), QStringLiteral("Information")),
                            LangText(count + QStringLiteral(" files copied."),
                                     QStringLiteral("Es wurden ") + count + QStringLiteral(" Dateien kopiert.")));
        StartAutoStartProgram(folder);
        // Closing comes last, after the message and the program start. It releases the list and
        // the work folder through closeEvent, and as the last window goes, Qt by default ends the
        // event loop in main.
        if (m_closeWhenDoneBox->isChecked())
            close();
    } else if (!folderMade) {
        UserDialogs::ShowError(this, LangText(QStringLiteral("Error"), QStringLiteral("Fehler")),
                               LangText(QStringLiteral("The folder could not be created!"),
                                        QStringLiteral("Der Ordner konnte nicht erstellt werden!")));
    }
}

void SetupWindow::StartAutoStartProgram(const QString &folder)
{
    // isHidden reports only the box's own state, set by OfferAutoStart, whereas isVisible would
    // also depend on the window being shown.
    if (m_autoStartProgram.isEmpty() || !m_autoStartBox->isChecked() || m_autoStartBox->isHidden())
        return;
    // An empty result from ProgramToStart means there is nothing to start, and the installation
    // still counts as done.
    if (const QString program = ProgramToStart(folder, m_autoStartProgram); !program.isEmpty())
        ShellOpen::OpenFile(program, folder);
}

void SetupWindow::showAboutBox()
{
    // Set before exec(), which blocks until the box is closed. The leading :: names the free
    // function.
    m_aboutBox->setProduct(QStringLiteral("Setup ") + ::GetVersion());
    m_aboutBox->setSubtitle(LangText(QStringLiteral("Created with Brasslane Builder"),
                                     QStringLiteral("Erstellt mit Brasslane Builder")));
    m_aboutBox->exec();
}

void SetupWindow::openUpxPage()
{
    ShellOpen::OpenUrl(QUrl(QString::fromLatin1(UpxPage)));
}

void SetupWindow::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

// The extracted setup list and read-me go with the work folder.
void SetupWindow::FormClose()
{
    // The list is dropped first, because its file lies in the work folder that goes next.
    // Resetting null pointers and clearing an empty path do nothing, so repeated calls are fine.
    m_list.reset();
    m_workFolder.reset();
    m_listPath.clear();
}

QString SetupWindow::WorkFolder() const
{
    // Empty before FormCreate has made the folder and again after FormClose.
    return m_workFolder ? m_workFolder->Path() : QString();
}

void SetupWindow::SetFolderPicker(std::function<QString(QWidget *, const QString &)> picker)
{
    // Takes effect for every window at the next click on the browse button; an empty function
    // brings Qt's dialog back.
    FolderPicker() = std::move(picker);
}
