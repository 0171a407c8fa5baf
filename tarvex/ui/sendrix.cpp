/*
 * Builds the fixed-size main window and connects it to the job runner, mail sender and scheduler
 * that it owns. The constructor leads into FormCreate, which creates the pages, status bar and
 * tray, then the tab widget and side windows, fills in the texts, and only then connects the
 * signals and starts the status timer. From there edits go to Edit1Change, timer ticks to
 * Timer2Timer, and a finished run's job log to the mail sender. The order of these steps matters,
 * because later ones use widgets and sizes that earlier ones set up.
 */
#include "sendrix.h"

#include "barpopupmenu.h"
#include "helpwindow.h"
#include "aboutbox.h"
#include "jobrunner.h"
#include "lang.h"
#include "ledgerviewer.h"
#include "logview.h"
#include "mailsender.h"
#include "mailtab.h"
#include "pictures.h"
#include "programinfo.h"
#include "scheduler.h"
#include "userdialogs.h"
#include "windowplacement.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The "Jobs" tab's groups and list, left, top, width, height in pixels within the tab.
constexpr QRect SourceGroupRect(0, 0, 209, 146);
// In x the source group covers 0 to 208, the destination group 216 to 424 and the right-hand
// column 432 to 568. The job list's width of 425 spans the first two, so changing one rectangle
// means adjusting its neighbours.
constexpr QRect DestinationGroupRect(216, 0, 209, 146);
constexpr QRect SchedulerGroupRect(432, 0, 137, 146);
constexpr QRect ActionsGroupRect(432, 147, 137, 124);
constexpr QRect JobListRect(0, 152, 425, 216);
constexpr QRect TimerGroupRect(432, 272, 137, 96);
constexpr int StatusTimerIntervalMs = 500;
constexpr int StatusIconPanelWidth = 19;
// Pixels, not points, so the text keeps its proportion to the pixel rectangles above. The slot
// list and the interval note use one pixel less.
constexpr int WindowFontPixels = 11;

QString Tr(const char *english, const char *german)
{
    // The literals are UTF-8, which the umlauts in the German texts need.
    return LangText(QString::fromUtf8(english), QString::fromUtf8(german));
}

// The group keeps this exact rectangle only as long as its parent has no layout, which would move
// it.
QGroupBox *GroupAt(QWidget *parent, const QRect &rect)
{
    auto *group = new QGroupBox(parent);
    group->setGeometry(rect);
    return group;
}

// A form of label and field rows inside a group, packed tightly as the small groups need.
QFormLayout *TightForm(QWidget *group)
{
    // Passing the group to the constructor installs the form as the group's layout.
    auto *form = new QFormLayout(group);
    form->setContentsMargins(6, 4, 6, 4);
    form->setHorizontalSpacing(6);
    form->setVerticalSpacing(2);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

QLabel *BuddyLabel(QWidget *parent, QWidget *buddy)
{
    auto *label = new QLabel(parent);
    // An & in the label's later text then leads to this field: "&Server:" makes Alt+S focus Edit1.
    label->setBuddy(buddy);
    return label;
}

QPlainTextEdit *ConsoleMemo(QWidget *parent)
{
    auto *memo = new QPlainTextEdit(parent);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Courier New"));
    // The hint picks a substitute of the same kind where Courier New is missing.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    memo->setFont(font);
    QPalette palette = memo->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, Qt::white);
    memo->setPalette(palette);
    return memo;
}

} // namespace

// C++ initialises members in the order the class declares them, not the order written here.
// m_settings and m_runner must therefore be declared before m_mail and m_scheduler, which are
// constructed from them.
TSendrix::TSendrix(const QString &settingsPath, QWidget *parent)
    : QMainWindow(parent), m_settings(settingsPath), m_runner(std::make_unique<JobRunner>()),
      m_mail(std::make_unique<MailSender>(m_settings)),
      m_scheduler(std::make_unique<Scheduler>(*m_runner)),
      m_clock([] { return QDateTime::currentDateTime(); })
{
    // Leaves the event loop with result 0; the call has no effect while the loop is not yet
    // running. It is set before FormCreate, so it is in place for everything created there.
    Terminate = [] { QCoreApplication::exit(0); };
    FormCreate();
}

TSendrix::~TSendrix()
{
    // Timer2 is a child of the window and is deleted only after the window's own members are gone.
    // Stopping both timers first keeps a late tick from reaching an object that is being torn
    // down.
    m_scheduler->tickTimer().stop();
    Timer2->stop();
}

void TSendrix::SetClock(const std::function<QDateTime()> &clock)
{
    // The window and the scheduler receive the same clock, so the time shown and the time acted on
    // cannot drift apart.
    m_clock = clock;
    m_scheduler->setClock(clock);
}

bool TSendrix::RunInProgress() const
{
    return m_scheduler->RunInProgress;
}

// Runs once, from the constructor. The create methods only build widgets; texts, sizes and signal
// connections follow in that order, and each step relies on the one before it.
void TSendrix::FormCreate()
{
    setObjectName(QStringLiteral("Sendrix"));
    setWindowIcon(Pictures::ProgramIcon());
    // The maximise hint is left out, which suits a window whose size is fixed below.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The Jobs tab is laid out in pixels; a small font keeps the longer German captions inside.
    QFont windowFont = font();
    windowFont.setPixelSize(WindowFontPixels);
    // Child widgets inherit this font, and the size hints taken further down are measured with it.
    setFont(windowFont);

    createMenu();
    createJobsTab();
    createLogTabs();
    createMailTab();
    createStatusBar();
    createTray();

    // The four pages already exist as children of the window; addTab moves them into the tab
    // widget. Their order fixes the indexes 0 to 3 by which setInterfaceTexts names the tabs.
    PageControl1 = new QTabWidget(this);
    PageControl1->setDocumentMode(true);
    PageControl1->addTab(TabSheet1, Pictures::TabIcon(0), QString());
    PageControl1->addTab(TabSheet2, Pictures::TabIcon(1), QString());
    PageControl1->addTab(TabSheet3, Pictures::TabIcon(2), QString());
    PageControl1->addTab(TabSheet4, Pictures::TabIcon(3), QString());
    setCentralWidget(PageControl1);

    Infos = new AboutBox(TarvexAbout(), this);
    Help = new HelpWindow(this);
    Log = new LedgerViewer(this);
    // With a parent alone the viewer would be drawn inside this window. The flag makes it a window
    // of its own that the main window still owns.
    Log->setWindowFlag(Qt::Window);

    setWindowTitle(WindowTitleFor(ProgramVersion()));
    // The texts must be set before the sizes are taken, because the tab bar's height and the size
    // hints depend on them.
    setInterfaceTexts();
    // The Jobs tab alone gives the window its size; the other tabs fill what it leaves.
    PageControl1->setFixedSize(TabSheet1->width(),
                               PageControl1->tabBar()->sizeHint().height() + TabSheet1->height());
    // Connected only now so that the starting values, such as port 21 and the ticked boxes, do not
    // count as edits by the user.
    wireEditorChanges();
    wireEngine();

    // The handlers are already connected here, so widget changes made in MyCreate do reach them.
    MyCreate();
    // The hint covers the menu bar, the fixed tab widget and the status bar together. It has to be
    // applied before the window is centred, which needs the final size.
    setFixedSize(sizeHint());
    CenterOnScreen(*this);
    // A first tick by hand fills the status line at once instead of after the first 500 ms.
    Timer2Timer();
    Timer2->start();
}

void TSendrix::createMenu()
{
    File1 = menuBar()->addMenu(QString());
    Exit2 = File1->addAction(Pictures::MenuIcon(0), QString(), this, [this] { Exit2Click(); });
    Help2 = menuBar()->addMenu(QString());
    Help3 = Help2->addAction(Pictures::MenuIcon(1), QString(), this, &TSendrix::Help3Click);
    Help2->addSeparator();
    Info2 = Help2->addAction(Pictures::MenuIcon(2), QString(), this, &TSendrix::Info2Click);
}

void TSendrix::createJobsTab()
{
    TabSheet1 = new QWidget(this);
    // QRect::right() and bottom() give the last pixel inside: 432 + 137 - 1 = 568 and 272 + 96 - 1
    // = 367. Adding 3 makes the page 571 x 370, which leaves two free pixels beyond the timer
    // group.
    TabSheet1->setFixedSize(TimerGroupRect.right() + 3, TimerGroupRect.bottom() + 3);
    // Must come before createActionsGroup, which connects BitBtn3 that is created here.
    createSourceGroup();
    createDestinationGroup();
    createSchedulerGroup();
    createActionsGroup();
    createJobList();
    createTimerGroup();
}

void TSendrix::createSourceGroup()
{
    GroupBox2 = GroupAt(TabSheet1, SourceGroupRect);
    Edit5 = new QLineEdit(GroupBox2);
    Label2 = BuddyLabel(GroupBox2, Edit5);
    RadioButton1 = new QRadioButton(GroupBox2);
    // The two radio buttons exclude each other because they share a parent; a file is the starting
    // choice.
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(GroupBox2);
    BitBtn3 = new QPushButton(GroupBox2);
    BitBtn3->setIcon(Pictures::FilePicture(Pictures::SelectFilePicture));
    Label9 = new QLabel(GroupBox2);
    // Shows the text literally. Otherwise Qt may take angle brackets as markup, and "<blank>" or a
    // path containing such characters could vanish.
    Label9->setTextFormat(Qt::PlainText);
    CheckBox1 = new QCheckBox(GroupBox2);
    // A hidden widget takes no room in the layout, so the group closes up until the box is shown.
    CheckBox1->hide();
    CheckBox5 = new QCheckBox(GroupBox2);
    CheckBox2 = new QCheckBox(GroupBox2);
    CheckBox2->setChecked(true);
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    // Both outcomes arrive as signals: a chosen file goes to OpenDialog1CanClose, a cancelled
    // dialog to CheckIt.
    connect(OpenDialog1, &QFileDialog::fileSelected, this, &TSendrix::OpenDialog1CanClose);
    connect(OpenDialog1, &QFileDialog::rejected, this, &TSendrix::CheckIt);

    auto *title = new QHBoxLayout;
    title->addWidget(Label2);
    title->addWidget(Edit5, 1);
    auto *kind = new QHBoxLayout;
    kind->addWidget(RadioButton1);
    kind->addWidget(RadioButton2);
    kind->addStretch(1);
    kind->addWidget(BitBtn3);
    auto *checks = new QHBoxLayout;
    checks->addWidget(CheckBox5);
    checks->addWidget(CheckBox2);
    checks->addStretch(1);

    auto *layout = new QVBoxLayout(GroupBox2);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addLayout(title);
    layout->addLayout(kind);
    layout->addWidget(Label9);
    layout->addWidget(CheckBox1);
    // The stretch takes the spare height and so holds the row of check boxes at the bottom of the
    // group.
    layout->addStretch(1);
    layout->addLayout(checks);
}

void TSendrix::createDestinationGroup()
{
    GroupBox1 = GroupAt(TabSheet1, DestinationGroupRect);
    // The Tab key follows the order of creation: server, port, user name, password, folder. It
    // matches the form rows below, so keep the two in step.
    Edit1 = new QLineEdit(GroupBox1);
    // 21 is the standard FTP control port.
    Edit4 = new QLineEdit(QStringLiteral("21"), GroupBox1);
    Edit2 = new QLineEdit(GroupBox1);
    Edit3 = new QLineEdit(GroupBox1);
    // Only the display is masked; text() still returns the password as typed.
    Edit3->setEchoMode(QLineEdit::Password);
    Edit6 = new QLineEdit(GroupBox1);
    Label1 = BuddyLabel(GroupBox1, Edit1);
    Label7 = BuddyLabel(GroupBox1, Edit4);
    Label5 = BuddyLabel(GroupBox1, Edit2);
    Label6 = BuddyLabel(GroupBox1, Edit3);
    Label8 = BuddyLabel(GroupBox1, Edit6);

    QFormLayout *form = TightForm(GroupBox1);
    form->addRow(Label1, Edit1);
    form->addRow(Label7, Edit4);
    form->addRow(Label5, Edit2);
    form->addRow(Label6, Edit3);
    form->addRow(Label8, Edit6);
}

void TSendrix::createSchedulerGroup()
{
    GroupBox4 = GroupAt(TabSheet1, SchedulerGroupRect);
    CheckListBox1 = new QListWidget(GroupBox4);
    // Flowing from left to right with wrapping sets the slots in rows, and Adjust arranges them
    // anew when the width changes.
    CheckListBox1->setFlow(QListView::LeftToRight);
    CheckListBox1->setWrapping(true);
    CheckListBox1->setResizeMode(QListView::Adjust);
    CheckListBox1->setUniformItemSizes(true);
    CheckListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CheckListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Mouse and wheel events of an item view arrive at its viewport, so a filter on the list
    // itself would miss them.
    CheckListBox1->viewport()->installEventFilter(this);
    QFont slotFont = CheckListBox1->font();
    slotFont.setPixelSize(WindowFontPixels - 1);
    CheckListBox1->setFont(slotFont);
    for (const QString &slot : SlotTexts()) {
        auto *item = new QListWidgetItem(slot, CheckListBox1);
        // Without the selectable flag a slot can be ticked but not highlighted.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // The check box appears only once an item has a check state, so even the unticked state
        // must be set.
        item->setCheckState(Qt::Unchecked);
    }

    PopupMenu2 = new QMenu(CheckListBox1);
    for (const SchedulePreset &preset : SchedulePresets()) {
        // The step is copied because the action's lambda outlives the loop and its reference to
        // the preset.
        const int step = preset.step;
        // Actions are stored in the order of SchedulePresets(), since setInterfaceTexts pairs the
        // two lists by index.
        MarkPresets.append(PopupMenu2->addAction(QString(), this, [this, step] { SetPresetMarks(step); }));
    }
    CheckListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    // For scrolling widgets the position of this signal is relative to the viewport, so the
    // viewport has to map it to the screen. popup() returns at once and does not block.
    connect(CheckListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &position) { PopupMenu2->popup(CheckListBox1->viewport()->mapToGlobal(position)); });

    auto *layout = new QVBoxLayout(GroupBox4);
    layout->setContentsMargins(2, 0, 2, 2);
    layout->addWidget(CheckListBox1);
}

void TSendrix::createActionsGroup()
{
    GroupBox3 = GroupAt(TabSheet1, ActionsGroupRect);
    BitBtn1 = new QPushButton(GroupBox3);
    BitBtn4 = new QPushButton(GroupBox3);
    BitBtn7 = new QPushButton(GroupBox3);
    auto *layout = new QVBoxLayout(GroupBox3);
    layout->setContentsMargins(10, 4, 10, 6);
    for (QPushButton *button : {BitBtn1, BitBtn4, BitBtn7}) {
        // All three buttons start disabled, since there is no edited or selected job yet when they
        // are created.
        button->setEnabled(false);
        layout->addWidget(button);
    }
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    BitBtn4->setIcon(Pictures::FilePicture(3));
    BitBtn7->setIcon(Pictures::TabIcon(1));
    connect(BitBtn1, &QPushButton::clicked, this, &TSendrix::BitBtn1Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TSendrix::BitBtn4Click);
    connect(BitBtn7, &QPushButton::clicked, this, &TSendrix::BitBtn7Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TSendrix::BitBtn3Click);
}

void TSendrix::createJobList()
{
    ListView1 = new QTreeWidget(TabSheet1);
    ListView1->setGeometry(JobListRect);
    ListView1->setColumnCount(3);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With single selection a click changes at most two rows, the one left and the one entered;
    // the handler in wireEditorChanges builds on such pairs.
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The headers neither sort nor move, so the rows stay in the order in which they are inserted.
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setSectionResizeMode(QHeaderView::Stretch);
    // As with the slot list, the events to be filtered reach the viewport and not the list.
    ListView1->viewport()->installEventFilter(this);
}

void TSendrix::createTimerGroup()
{
    GroupBox8 = GroupAt(TabSheet1, TimerGroupRect);
    CheckBox3 = new QCheckBox(GroupBox8);
    Label17 = new QLabel(GroupBox8);
    // Longer status texts break into further lines instead of widening the fixed group.
    Label17->setWordWrap(true);
    ProgressBar1 = new QProgressBar(GroupBox8);
    ProgressBar1->setRange(1, 300);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedHeight(8);
    Label18 = new QLabel(GroupBox8);
    QFont noteFont = Label18->font();
    noteFont.setPixelSize(WindowFontPixels - 1);
    Label18->setFont(noteFont);
    auto *layout = new QVBoxLayout(GroupBox8);
    layout->setContentsMargins(5, 0, 4, 3);
    layout->setSpacing(1);
    layout->addWidget(CheckBox3);
    layout->addWidget(Label17);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Label18);
}

void TSendrix::createLogTabs()
{
    TabSheet2 = new QWidget(this);
    FTPLog = ConsoleMemo(TabSheet2);
    JobLog = ConsoleMemo(TabSheet2);
    // JobLog is hidden and stays out of the layout, so FTPLog fills the page while the job log
    // still has a widget to go to.
    JobLog->hide();
    auto *ftpLayout = new QVBoxLayout(TabSheet2);
    ftpLayout->setContentsMargins(2, 2, 2, 2);
    ftpLayout->addWidget(FTPLog);
    // The runner was created in the constructor's initialiser list, so its logs exist by now; the
    // consoles have to be created before they are handed over.
    ShowLogIn(m_runner->ftpLog(), FTPLog);
    ShowLogIn(m_runner->jobLog(), JobLog);

    TabSheet4 = new QWidget(this);
    SMTPLog = ConsoleMemo(TabSheet4);
    auto *smtpLayout = new QVBoxLayout(TabSheet4);
    smtpLayout->setContentsMargins(2, 2, 2, 2);
    smtpLayout->addWidget(SMTPLog);
    ShowLogIn(m_mail->SMTPLog(), SMTPLog);
}

// Creates the widgets first and passes them to the mail sender at the end, so this class does not
// handle each mail field itself.
void TSendrix::createMailTab()
{
    TabSheet3 = new QWidget(this);

    SMTPGroup = new QGroupBox(TabSheet3);
    SMTPServer = new QLineEdit(SMTPGroup);
    SMTPPort = new QLineEdit(SMTPGroup);
    SMTPServerLabel = BuddyLabel(SMTPGroup, SMTPServer);
    SMTPPortLabel = BuddyLabel(SMTPGroup, SMTPPort);
    QFormLayout *smtpForm = TightForm(SMTPGroup);
    smtpForm->addRow(SMTPServerLabel, SMTPServer);
    smtpForm->addRow(SMTPPortLabel, SMTPPort);

    AuthGroup = new QGroupBox(TabSheet3);
    SMTPUser = new QLineEdit(AuthGroup);
    SMTPPassword = new QLineEdit(AuthGroup);
    SMTPPassword->setEchoMode(QLineEdit::Password);
    AuthComboBox = new QComboBox(AuthGroup);
    // The items carry no data of their own, so an entry can be told only by its text or its
    // position. Changing either may affect code that reads the choice.
    AuthComboBox->addItems({QStringLiteral("smtpAuthNone"), QStringLiteral("smtpAuthPlain"),
                            QStringLiteral("smtpAuthLogin"), QStringLiteral("smtpAuthCramMD5")});
    SMTPUserLabel = BuddyLabel(AuthGroup, SMTPUser);
    SMTPPasswordLabel = BuddyLabel(AuthGroup, SMTPPassword);
    AuthComboBoxLabel = BuddyLabel(AuthGroup, AuthComboBox);
    QFormLayout *authForm = TightForm(AuthGroup);
    authForm->addRow(SMTPUserLabel, SMTPUser);
    authForm->addRow(SMTPPasswordLabel, SMTPPassword);
    authForm->addRow(AuthComboBoxLabel, AuthComboBox);

    MailGroup = new QGroupBox(TabSheet3);
    SendTo = new QLineEdit(MailGroup);
    ReplyTo = new QLineEdit(MailGroup);
    Subject = new QLineEdit(MailGroup);
    Body = new QPlainTextEdit(MailGroup);
    // Tab moves on to the next field instead of writing a tab character into the text.
    Body->setTabChangesFocus(true);
    MailEnabledBox = new QCheckBox(MailGroup);
    // The caption is the same in both languages and is set here; setInterfaceTexts does not touch
    // it.
    TestMailButton = new QPushButton(QStringLiteral("Testmail"), MailGroup);
    TestMailButton->setIcon(Pictures::TabIcon(2));
    SendToLabel = BuddyLabel(MailGroup, SendTo);
    ReplyToLabel = BuddyLabel(MailGroup, ReplyTo);
    SubjectLabel = BuddyLabel(MailGroup, Subject);
    BodyLabel = BuddyLabel(MailGroup, Body);
    auto *mailGrid = new QGridLayout(MailGroup);
    mailGrid->setContentsMargins(6, 4, 6, 6);
    mailGrid->setVerticalSpacing(2);
    mailGrid->addWidget(SendToLabel, 0, 0);
    mailGrid->addWidget(ReplyToLabel, 0, 1);
    mailGrid->addWidget(SendTo, 1, 0);
    mailGrid->addWidget(ReplyTo, 1, 1);
    mailGrid->addWidget(SubjectLabel, 2, 0);
    mailGrid->addWidget(MailEnabledBox, 3, 1);
    mailGrid->addWidget(Subject, 3, 0);
    // Row 4, column 0, one row high and two columns wide: the additional text and its label use
    // the full width below the paired fields.
    mailGrid->addWidget(BodyLabel, 4, 0, 1, 2);
    mailGrid->addWidget(Body, 5, 0, 1, 2);
    mailGrid->addWidget(TestMailButton, 6, 1, Qt::AlignRight);
    // Equal stretch gives both columns the same share of the width, whatever their labels need.
    mailGrid->setColumnStretch(0, 1);
    mailGrid->setColumnStretch(1, 1);

    auto *top = new QHBoxLayout;
    top->addWidget(SMTPGroup, 1);
    top->addWidget(AuthGroup, 1);
    auto *layout = new QVBoxLayout(TabSheet3);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(MailGroup, 1);

    // The widgets are matched to the structure's fields by position. Several are line edits, so
    // two that changed places would still compile.
    ShowMailControlsIn(*m_mail, MailTabWidgets{SMTPServer, SMTPPort, SMTPUser, SMTPPassword,
                                              AuthComboBox, SendTo, ReplyTo, Subject, Body,
                                              MailEnabledBox, TestMailButton, MailGroup});
    connect(TestMailButton, &QPushButton::clicked, m_mail.get(), &MailSender::SendTestMail);
    connect(m_mail.get(), &MailSender::saveFailed, this, &TSendrix::showError);
}

void TSendrix::createStatusBar()
{
    StatusBar1 = statusBar();
    StatusBar1->setSizeGripEnabled(false);
    Image1 = new QLabel(StatusBar1);
    // The width of 19 less margins of 2 and 1 leaves exactly 16 pixels, the size of an animation
    // frame.
    Image1->setFixedSize(StatusIconPanelWidth, 16);
    Image1->setContentsMargins(2, 0, 1, 0);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel2 = new QLabel(StatusBar1);
    StatusPanel2->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    StatusPanel2->hide();
    StatusBar1->addWidget(Image1);
    // The stretch of 1 gives the status text all the width that the picture and the second panel
    // leave.
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusBar1->addWidget(StatusPanel2);
    AniIcons = Pictures::AniIcons();
    // Created here but started only at the end of FormCreate, when everything a tick may use is in
    // place.
    Timer2 = new QTimer(this);
    Timer2->setInterval(StatusTimerIntervalMs);
    connect(Timer2, &QTimer::timeout, this, &TSendrix::Timer2Timer);
}

void TSendrix::createTray()
{
    PopupMenu1 = new BarPopupMenu(QStringLiteral("Tarvex"), this);
    PopupMenu1->addSeparator(); // N3
    Options1 = PopupMenu1->addAction(Pictures::MenuIcon(3), QString(), this, &TSendrix::Options1Click);
    Options1->setEnabled(false);
    PopupMenu1->addSeparator(); // N2
    Aktiv1 = PopupMenu1->addAction(QString(), this, &TSendrix::Aktiv1Click);
    // Clicking a checkable action flips its tick before Aktiv1Click runs. The scheduler's
    // switchChanged signal later sets the tick to the actual state.
    Aktiv1->setCheckable(true);
    PopupMenu1->addSeparator(); // N5
    Help1 = PopupMenu1->addAction(Pictures::MenuIcon(1), QString(), this, &TSendrix::Help3Click);
    Info1 = PopupMenu1->addAction(Pictures::MenuIcon(2), QString(), this, &TSendrix::Info2Click);
    PopupMenu1->addSeparator(); // N1
    Exit1 = PopupMenu1->addAction(Pictures::MenuIcon(0), QString(), this, [this] { Exit2Click(); });

    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setToolTip(QStringLiteral("Tarvex"));
    // Trigger is a plain click and Context a request for the menu. Other reasons, such as a double
    // or middle click, are ignored.
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    TrayIconLeftClick();
                else if (reason == QSystemTrayIcon::Context)
                    TrayIconRightClick();
            });
}

// Needs each widget it names to exist already, so it runs after the create methods and the tab
// widget. An & marks the letter used with Alt and may differ between languages: Exit uses E in
// "&Exit" and in "B&eenden".
void TSendrix::setInterfaceTexts()
{
    File1->setTitle(Tr("F&ile", "Date&i"));
    Exit2->setText(Tr("&Exit", "B&eenden"));
    Help2->setTitle(Tr("&Help", "&Hilfe"));
    Help3->setText(Tr("Tarvex-&Help", "Tarvex-&Hilfe"));
    Info2->setText(Tr("Inf&o...", "Inf&o..."));
    PageControl1->setTabText(0, Tr("Jobs", "Aufgaben"));
    PageControl1->setTabText(1, Tr("FTP-Log", "FTP-Log"));
    PageControl1->setTabText(2, Tr("Error-mail", "Fehler-Mail"));
    PageControl1->setTabText(3, Tr("SMTP-Log", "SMTP-Log"));

    GroupBox2->setTitle(Tr("Source", "Quelle"));
    Label2->setText(Tr("&Job-Title:", "&Job-Titel:"));
    RadioButton1->setText(Tr("File", "Datei"));
    RadioButton2->setText(Tr("Folder", "Ordner"));
    Label9->setText(Tr("<blank>", "<leer>"));
    CheckBox1->setText(Tr("Including subfolders", "Unterordner einbeziehen"));
    CheckBox5->setText(Tr("Delete Source", "Quelle löschen"));
    CheckBox2->setText(Tr("Enabled", "Aktiviert"));
    BitBtn3->setText(Tr("Select", "Wählen"));
    // Label9 has just gone back to the blank text, so the stored file and folder are cleared with
    // it. Calling this method again would therefore drop a source already chosen.
    LFile.clear();
    LFolder.clear();
    GroupBox1->setTitle(Tr("Destination", "Ziel"));
    Label1->setText(Tr("&Server:", "&Server:"));
    Label7->setText(Tr("Po&rt:", "Po&rt:"));
    Label5->setText(Tr("&Username:", "Ben&utzername:"));
    Label6->setText(Tr("&Password:", "&Passwort:"));
    Label8->setText(Tr("F&older:", "&Ordner:"));
    GroupBox4->setTitle(Tr("Scheduler", "Scheduler"));
    GroupBox3->setTitle(Tr("Actions", "Aktionen"));
    BitBtn1->setText(Tr("Insert", "Einfügen"));
    BitBtn4->setText(Tr("Delete", "Löschen"));
    BitBtn7->setText(Tr("Logfile", "Protokoll"));
    ListView1->setHeaderLabels({Tr("Job", "Job"), Tr("Source", "Quelle"), Tr("Destination", "Ziel")});
    GroupBox8->setTitle(Tr("Timer (global)", "Timer (global)"));
    CheckBox3->setText(Tr("Enabled", "Aktiviert"));
    Label18->setText(Tr("(interval = 5 minutes)", "(Intervall = 5 Minuten)"));
    // Entry i of MarkPresets was created from entry i of SchedulePresets(), so the index alone
    // finds the right caption.
    for (qsizetype i = 0; i < MarkPresets.size(); ++i) {
        const SchedulePreset &preset = SchedulePresets().at(i);
        MarkPresets[i]->setText(Tr(preset.english, preset.german));
    }

    Options1->setText(Tr("&Options", "&Optionen"));
    Aktiv1->setText(Tr("En&abled", "&Aktiviert"));
    Help1->setText(Tr("&Help", "&Hilfe"));
    Info1->setText(Tr("&Info", "&Info"));
    Exit1->setText(Tr("&Exit", "B&eenden"));

    SMTPGroup->setTitle(Tr("SMTP", "SMTP"));
    SMTPServerLabel->setText(Tr("SMTP-Server:", "SMTP-Server:"));
    SMTPPortLabel->setText(Tr("Port:", "Port:"));
    AuthGroup->setTitle(Tr("Authentification (normally not required!)",
                           "Authentifizierung (normalerweise nicht benötigt!)"));
    SMTPUserLabel->setText(Tr("Username:", "Benutzername:"));
    SMTPPasswordLabel->setText(Tr("Password:", "Passwort:"));
    AuthComboBoxLabel->setText(Tr("Auth-type:", "Authentifizierungstyp:"));
    MailGroup->setTitle(Tr("e-Mail", "e-Mail"));
    SendToLabel->setText(Tr("SendTo (separate multiple values with ; ):", "Empfänger (Trennung mit ;):"));
    ReplyToLabel->setText(Tr("ReplyTo:", "Antwortadresse:"));
    MailEnabledBox->setText(Tr("e-Mail Enabled", "e-Mail Aktiviert"));
    SubjectLabel->setText(Tr("Subject:", "Betreff:"));
    BodyLabel->setText(Tr("Additional text:", "Zusätzlicher Text:"));
}

void TSendrix::wireEditorChanges()
{
    // The six edits, three check boxes and the slot list share one handler. Qt lets a slot take
    // fewer arguments than the signal sends, which is why the different signals fit.
    for (QLineEdit *edit : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6})
        connect(edit, &QLineEdit::textChanged, this, &TSendrix::Edit1Change);
    for (QCheckBox *box : {CheckBox1, CheckBox2, CheckBox5})
        connect(box, &QCheckBox::toggled, this, &TSendrix::Edit1Change);
    // The signal also fires when code changes an item, not just on a click, and once for each item
    // changed.
    connect(CheckListBox1, &QListWidget::itemChanged, this, &TSendrix::Edit1Change);
    // Connecting one of the two buttons is enough: they exclude each other, so RadioButton2
    // toggles on a change in either direction.
    connect(RadioButton2, &QRadioButton::toggled, this, &TSendrix::RadioButton2Click);
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] {
                // Every row whose selection changed is loaded, the deselected one too.
                QList<QTreeWidgetItem *> changed;
                const QList<QTreeWidgetItem *> selected = ListView1->selectedItems();
                // Going from row A to row B, the stored list holds A and the new selection holds
                // B. This loop adds A and the next adds B, so the newly selected row comes last.
                for (QTreeWidgetItem *item : std::as_const(m_selectedRows)) {
                    if (!selected.contains(item))
                        changed.append(item);
                }
                for (QTreeWidgetItem *item : selected) {
                    if (!m_selectedRows.contains(item))
                        changed.append(item);
                }
                // Stored before the call below, so a selection change caused by that call is
                // compared with the current rows and not with the old ones.
                m_selectedRows = selected;
                showJobListSelectionChange(changed);
            });
}

// Runs after FormCreate has created Log, which receives one of the signals connected here.
void TSendrix::wireEngine()
{
    // The lambda keeps its own copy of the path and does not reach back into the window when the
    // scheduler asks for it.
    const QString settingsPath = m_settings.path();
    m_scheduler->setSettingsPathProvider([settingsPath] { return settingsPath; });
    // The box and the scheduler update each other without a loop: setChecked emits toggled only
    // when the state really changes, so the echo ends there.
    connect(CheckBox3, &QCheckBox::toggled, m_scheduler.get(), &Scheduler::setSwitch);
    connect(m_scheduler.get(), &Scheduler::switchChanged, this, [this](bool on) {
        CheckBox3->setChecked(on);
        // setChecked does not emit triggered, so this does not run Aktiv1Click as a click in the
        // menu would.
        Aktiv1->setChecked(on);
    });
    // Queued: the box must not open inside the run's own socket signals.
    connect(m_runner.get(), &JobRunner::runError, this, &TSendrix::showError, Qt::QueuedConnection);
    connect(m_runner.get(), &JobRunner::statusChanged, this, &TSendrix::SetStatusLine);
    connect(m_runner.get(), &JobRunner::runEnding, Log, &LedgerViewer::RunEnded);
    // The job log of the finished run goes on to the mail sender's check; the signal's first
    // argument is not used.
    connect(m_runner.get(), &JobRunner::runFinished, this,
            [this](const QString &, const QStringList &jobLog) { m_mail->ErrorMailCheck(jobLog); });
}

// Shared by failed saves in the mail sender and errors from a run. The box belongs to this window
// and its title follows the interface language.
void TSendrix::showError(const QString &message)
{
    UserDialogs::ShowError(this, Tr("Error", "Fehler"), message);
}
