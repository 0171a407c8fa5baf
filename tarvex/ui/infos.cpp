/*
 * Builds the about dialog in its constructor and sends clicks on its links to the desktop. The
 * mail label leads to Label6Click; the logo and the web label share Label5Click. Label5 itself is
 * plain text and has no click handler.
 */
#include "infos.h"

#include "clicklabel.h"
#include "maker.h"
#include "pictures.h"
#include "programinfo.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

TInfos::TInfos(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Infos"));
    setWindowTitle(QStringLiteral("Info"));
    // setWindowFlags replaces the whole set of flags, so the title bar and close button must be
    // named again beside the stay-on-top hint.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    Image1 = new QLabel(this);
    Image1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Image1->setLineWidth(2);
    Image1->setPixmap(Pictures::ProgramPixmap(32));
    // The 2-pixel frame leaves 36 by 36 pixels for the picture, which is centred in them.
    Image1->setFixedSize(40, 40);
    Image1->setAlignment(Qt::AlignCenter);

    Label1 = new QLabel(ProductLineFor(ProgramVersion()), this);
    // font() gives a read-only reference, so a copy is changed and set back; the other labels keep
    // the dialog's font.
    QFont productFont = Label1->font();
    productFont.setPixelSize(19);
    productFont.setBold(true);
    Label1->setFont(productFont);

    Label2 = new QLabel(QStringLiteral("Tarvex delivery tool"), this);
    Label5 = new QLabel(QStringLiteral("Scheduled FTP uploads with ledger and error mail"), this);
    Label6 = NewLinkLabel(MakerMailAddress(), this);
    Label6->setToolTip(QStringLiteral("mailto:") + MakerMailAddress());

    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);

    Image8 = new ClickLabel(this);
    Image8->setPixmap(Pictures::MakerLogo());
    Image8->setCursor(Qt::PointingHandCursor);
    Image8->setToolTip(MakerWebAddress());
    Label4 = NewLinkLabel(MakerWebAddress(), this);
    Label4->setToolTip(MakerWebAddress());

    BitBtn1 = new QPushButton(QStringLiteral("&OK"), this);
    // As the default button it also answers the Enter key, which closes the dialog.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    connect(Label6, &ClickLabel::clicked, this, &TInfos::Label6Click);
    connect(Image8, &ClickLabel::clicked, this, &TInfos::Label5Click);
    connect(Label4, &ClickLabel::clicked, this, &TInfos::Label5Click);

    auto *top = new QGridLayout;
    // The picture spans the four text rows and keeps to the top, so it does not stretch the first
    // row.
    top->addWidget(Image1, 0, 0, 4, 1, Qt::AlignTop);
    top->addWidget(Label1, 0, 1);
    top->addWidget(Label2, 1, 1);
    top->addWidget(Label5, 2, 1);
    top->addWidget(Label6, 3, 1);
    top->setColumnStretch(1, 1);
    top->setHorizontalSpacing(12);
    top->setVerticalSpacing(2);

    auto *bottom = new QGridLayout;
    bottom->addWidget(Image8, 0, 0, 2, 1);
    bottom->addWidget(Label4, 0, 1, Qt::AlignBottom);
    bottom->addWidget(BitBtn1, 1, 2, Qt::AlignRight | Qt::AlignBottom);
    bottom->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(rule);
    layout->addLayout(bottom);
    // The dialog takes exactly its size hint and cannot be resized, so longer addresses widen it
    // rather than being cut off.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TInfos::Label5Click()
{
    QDesktopServices::openUrl(QUrl(MakerWebAddress()));
}

void TInfos::Label6Click()
{
    // The mailto scheme makes the desktop open the address in the user's mail program instead of a
    // web browser.
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + MakerMailAddress()));
}
