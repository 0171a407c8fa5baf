/*
 * Runs a small installer window: it loads the payload of an executable, shows what the payload's
 * setup list says and copies the entries to the chosen folder. The constructor makes the controls
 * and their connections first and applies the list afterwards, so setting the target text already
 * switches the OK button. A click on OK goes through ReportingErrors to Install, which asks,
 * copies, starts the program and may close the window. m_list and m_listPath are set up by
 * FormCreate and given up by FormClose, which both closing and destruction call.
 */
#include "setupform.h"

#include "clicklabel.h"
#include "infos.h"
#include "installflow.h"
#include "lang.h"
#include "paths.h"
#include "pictures.h"
#include "shellopen.h"
#include "userdialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

namespace {

const char UpxPage[] = "https://upx.github.io/";

std::function<QString(QWidget *, const QString &)> &FolderPicker()
{
    // Built on first use and shared by every form in the process; while it is empty, PickFolder
    // opens Qt's own dialog.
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
    // Only MessageError ends here; any other exception passes on to the caller. The action is not
    // resumed, so whatever it had left to do stays undone.
    try {
        action();
    } catch (const MessageError &error) {
        UserDialogs::ShowError(window, QStringLiteral("Setup"), error.message());
    }
}

// Returns the control it was given, so that creating, naming and placing it fit in one expression.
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

TSetupForm::TSetupForm(const QString &executable, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_executable(executable)
{
    CreateControls();
    // When loading the payload raises MessageError, the error is shown and the window stays up
    // with m_list still null, which StartAutoStartProgram allows for.
    ReportingErrors(this, [this] { FormCreate(); });
}

TSetupForm::~TSetupForm()
{
    // A form can be destroyed without having been closed. After a close this second call finds
    // nothing left to do.
    FormClose();
}

void TSetupForm::CreateControls()
{
    setObjectName(QStringLiteral("SetupForm"));
    setWindowTitle(QStringLiteral("Setup"));
    setFixedSize(401, 153);
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    auto *bevel = Place(new QFrame(this), "Bevel1", QRect(0, 0, 401, 153));
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);

    Label1 = Place(new QLabel(QStringLiteral("Zielverzeichnis:"), this), "Label1", QRect(8, 8, 73, 13));
    Edit1 = Place(new QLineEdit(this), "Edit1", QRect(8, 24, 241, 21));
    Label1->setBuddy(Edit1);
    SpeedButton1 = Place(new QToolButton(this), "SpeedButton1", QRect(248, 24, 23, 22));
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));

    Memo1 = Place(new QPlainTextEdit(this), "Memo1", QRect(8, 48, 273, 65));
    Memo1->setReadOnly(true);
    Memo1->setFrameStyle(QFrame::NoFrame);
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->setBackgroundRole(QPalette::Button);
    // The viewport is a widget of its own and lies behind the text, so it needs the window's
    // colour as well.
    Memo1->viewport()->setBackgroundRole(QPalette::Button);

    CheckBox2 = Place(new QCheckBox(QStringLiteral("... Ausführen"), this), "CheckBox2", QRect(8, 112, 265, 17));
    CheckBox2->setChecked(true);
    CheckBox1 = Place(new QCheckBox(QStringLiteral("Nach beenden schliessen"), this), "CheckBox1", QRect(8, 128, 185, 17));
    CheckBox1->setChecked(true);

    BitBtn1 = PictureButton(this, "BitBtn1", QStyle::SP_DialogOkButton, 24);
    BitBtn1->setDefault(true);
    BitBtn1->setEnabled(false);
    BitBtn3 = PictureButton(this, "BitBtn3", QStyle::SP_MessageBoxInformation, 56);
    BitBtn2 = PictureButton(this, "BitBtn2", QStyle::SP_DialogCloseButton, 88);

    Image1 = Place(new ClickLabel(this), "Image1", QRect(312, 120, 70, 27));
    Image1->setPixmap(UpxNotePicture());
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->hide();

    Infos = new TInfos(this);

    connect(Edit1, &QLineEdit::textChanged, this, &TSetupForm::Edit1Change);
    // Default buttons are pressed by QDialog, and this window is a plain QWidget, so Return in the
    // field is passed on by hand. animateClick does nothing while the button is disabled.
    connect(Edit1, &QLineEdit::returnPressed, BitBtn1, &QPushButton::animateClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &TSetupForm::SpeedButton1Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TSetupForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TSetupForm::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TSetupForm::BitBtn3Click);
    connect(Image1, &ClickLabel::clicked, this, &TSetupForm::Image1Click);

    // The available area leaves out panels and docks. With 1920 x 1040 at the origin its centre is
    // (959, 519), the window's own is (200, 76), and the window moves to (759, 443).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TSetupForm::FormCreate()
{
    m_folders = SetupFolders::Resolve();
    Label1->setText(LangText(QStringLiteral("Target fol&der:"), QStringLiteral("Zielor&dner:")));
    BitBtn1->setText(LangText(QStringLiteral("&OK"), QStringLiteral("&OK")));
    BitBtn2->setText(LangText(QStringLiteral("&Exit"), QStringLiteral("B&eenden")));
    BitBtn3->setText(LangText(QStringLiteral("&Info"), QStringLiteral("&Info")));
    CheckBox1->setText(LangText(QStringLiteral("Close if fini&shed"), QStringLiteral("Nach beenden &schliessen")));
    Image1->setToolTip(LangText(QStringLiteral("This archive is compressed with UPX."),
                                QStringLiteral("Dieses Archiv wurde mit UPX komprimiert.")));

    ExtraResManager1.TempOptions().SetTempFolder(m_folders.temp);
    m_listPath = SetupList::PathIn(m_folders);
    // An executable without a payload is no error: the load is skipped and the list step still
    // runs.
    if (TExtraResManager::ContainsExtraResources(m_executable))
        ExtraResManager1.LoadFromFile(m_executable, true);
    ApplySetupList();
}

void TSetupForm::ApplySetupList()
{
    SetupList::Extract(ExtraResManager1.Resources(), m_listPath);
    m_list = std::make_unique<SetupList>(m_listPath);
    const QString target = m_list->TargetFolder(m_folders);

    setWindowTitle(m_list->Title());
    Image1->setVisible(m_list->Compressed());
    if (const QString info = m_list->Info(); !info.isEmpty())
        Memo1->appendPlainText(info);
    ShowReadme();
    const QString program = m_list->AutoStart();
    if (!program.isEmpty())
        CheckBox2->setText(LangText(QStringLiteral("Autorun ") + program,
                                    program + QStringLiteral(" automatisch ausführen")));
    CheckBox2->setVisible(!program.isEmpty());
    Edit1->setText(target);
    // Locking needs a target, since an empty read-only field could never be filled. The button is
    // enabled after setText because Edit1Change, which setText triggers, leaves it disabled for a
    // target of blanks only.
    if (!Edit1->text().isEmpty() && m_list->Locked()) {
        BitBtn1->setEnabled(true);
        Edit1->setReadOnly(true);
        Edit1->setBackgroundRole(QPalette::Button);
        QPalette palette = Edit1->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        Edit1->setPalette(palette);
        SpeedButton1->setEnabled(false);
    }
}

void TSetupForm::ShowReadme()
{
    // A count of 2 writes and opens the read-me twice; a count of 0 skips the loop.
    for (int request = m_list->ReadmeRequests(); request > 0; --request) {
        const QString readme = WriteReadme(ExtraResManager1.Resources(), m_folders.temp);
        if (!readme.isEmpty())
            ShellOpen::OpenFile(readme);
    }
}

void TSetupForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A locked field is no use as the first focus, so the OK button takes it. Focus on another
    // control is left alone, as showEvent also runs when the window is shown again.
    if (Edit1->isReadOnly() && (focusWidget() == nullptr || focusWidget() == Edit1))
        BitBtn1->setFocus();
}

void TSetupForm::Edit1Change()
{
    BitBtn1->setEnabled(!Edit1->text().trimmed().isEmpty());
}

void TSetupForm::SpeedButton1Click()
{
    const QString remembered = Edit1->text();
    QString chosen = PickFolder(this, QStringLiteral("Wählen Sie das Zielverzeichnis aus"));
    // A cancelled dialog gives an empty string; the earlier target is then put back.
    if (chosen.trimmed().isEmpty())
        chosen = remembered;
    Edit1->setText(chosen);
}

void TSetupForm::BitBtn1Click()
{
    ReportingErrors(this, [this] { Install(); });
}

void TSetupForm::Install()
{
    QString folder = Edit1->text();
    try {
        ExtraResManager1.LoadFromFile(m_executable, true);
    } catch (const MessageError &) {
        // The entries of the first load are used then.
    }
    folder = WithTrailingSeparator(folder);
    // True also stands for "not tried". If the user declines, the folder is still missing but
    // folderMade stays true, so neither branch below runs and the window simply waits; only a
    // failed MyMkDir leads to the error message.
    bool folderMade = true;
    if (!QFileInfo(folder).isDir()
        && UserDialogs::Ask(this, LangText(QStringLiteral("Confirm"), QStringLiteral("Bestätigen")),
                            LangText(QStringLiteral("The folder does not exist! Will you create the folder?"),
                                     QStringLiteral("Der Ordner existiert nicht! Soll der Ordner erstellt werden?"))))
        folderMade = MyMkDir(folder);

    if (QFileInfo(folder).isDir()) {
        const QString count = QString::number(InstallEntries(ExtraResManager1.Resources(), folder));
        UserDialogs::Inform(this, LangText(QStringLiteral("Information"), QStringLiteral("Information")),
                            LangText(count + QStringLiteral(" files copied."),
                                     QStringLiteral("Es wurden ") + count + QStringLiteral(" Dateien kopiert.")));
        // Has to come before close(): closing runs FormClose, which drops the m_list that the
        // program name is read from.
        StartAutoStartProgram(folder);
        if (CheckBox1->isChecked())
            close();
    } else if (!folderMade) {
        UserDialogs::ShowError(this, LangText(QStringLiteral("Error"), QStringLiteral("Fehler")),
                               LangText(QStringLiteral("The folder could not be created!"),
                                        QStringLiteral("Der Ordner konnte nicht erstellt werden!")));
    }
}

void TSetupForm::StartAutoStartProgram(const QString &folder)
{
    const QString program = m_list ? m_list->AutoStart() : QString();
    // isHidden tells whether the box itself was hidden, as ApplySetupList does when there is no
    // program. A check of isVisible would also fail whenever the whole window is not on screen.
    if (program.isEmpty() || !CheckBox2->isChecked() || CheckBox2->isHidden())
        return;
    if (QFileInfo(folder + program).isFile())
        ShellOpen::OpenFile(folder + program, folder);
}

void TSetupForm::BitBtn2Click()
{
    close();
}

void TSetupForm::BitBtn3Click()
{
    Infos->Label1->setText(QStringLiteral("Setup ") + GetVersion());
    Infos->Label2->setText(LangText(QStringLiteral("Created with Brasslane Builder"),
                                    QStringLiteral("Erstellt mit Brasslane Builder")));
    Infos->exec();
}

void TSetupForm::Image1Click()
{
    ShellOpen::OpenUrl(QUrl(QString::fromLatin1(UpxPage)));
}

void TSetupForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TSetupForm::FormClose()
{
    // The list goes before the file it reads from. Clearing the path afterwards makes a second
    // call harmless, so a file that has since appeared under that name is not removed.
    m_list.reset();
    if (!m_listPath.isEmpty())
        QFile::remove(m_listPath);
    m_listPath.clear();
}

QString TSetupForm::GetVersion() const
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::GetVersion();
}

bool TSetupForm::MyMkDir(const QString &path) const
{
    return ::MyMkDir(path);
}

void TSetupForm::SetFolderPicker(std::function<QString(QWidget *, const QString &)> picker)
{
    // Replaces the picker for all forms, including those already open, since PickFolder looks it
    // up at each click.
    FolderPicker() = std::move(picker);
}
