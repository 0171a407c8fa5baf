/*
 * Builds a fixed-size about dialog once, in its constructor, and opens the maker's web page or a
 * new mail when a link in it is clicked. Label1 and Label2 are public because the caller fills
 * them in before each exec(); Label2 stays blank until then. The other controls are locals that
 * live on through their Qt parent.
 */
#include "infos.h"

#include "clicklabel.h"
#include "maker.h"
#include "pictures.h"
#include "shellopen.h"

#include <QFrame>
#include <QPushButton>
#include <QStyle>

TInfos::TInfos(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Infos"));
    setWindowTitle(QStringLiteral("Info"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(297, 161);
    // The controls sit at fixed pixel positions, so the font is set in pixels too; a size in
    // points would grow with the screen resolution and be cut off.
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);

    auto *iconFrame = new QFrame(this);
    iconFrame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    iconFrame->setGeometry(8, 8, 40, 40);
    auto *icon = new QLabel(iconFrame);
    icon->setPixmap(InstallerIcon());
    // Centres the 32 pixel icon in the 40 pixel frame: 4 + 32 + 4.
    icon->setGeometry(4, 4, 32, 32);

    Label1 = new QLabel(QStringLiteral("Setup"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(56, 8, 233, 24);
    QFont bold = Label1->font();
    bold.setBold(true);
    bold.setPixelSize(19);
    Label1->setFont(bold);

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(56, 34, 233, 14);

    auto *label5 = new QLabel(MakerName(), this);
    label5->setGeometry(56, 52, 233, 14);
    auto *label6 = NewLinkLabel(MakerMailAddress(), this);
    label6->setGeometry(56, 68, 233, 14);
    connect(label6, &ClickLabel::clicked, this, &TInfos::Label6Click);

    auto *separator = new QFrame(this);
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    separator->setGeometry(8, 88, 281, 2);

    auto *image8 = new ClickLabel(this);
    image8->setPixmap(MakerLogo());
    image8->setGeometry(8, 98, 64, 32);
    image8->setCursor(Qt::PointingHandCursor);
    // Label5Click serves the logo and the web address in label4; label5, the maker's name, is a
    // plain label and not clickable.
    connect(image8, &ClickLabel::clicked, this, &TInfos::Label5Click);
    auto *label4 = NewLinkLabel(MakerWebAddress(), this);
    label4->setGeometry(80, 108, 209, 14);
    connect(label4, &ClickLabel::clicked, this, &TInfos::Label5Click);

    auto *ok = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                               QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setGeometry(200, 130, 89, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TInfos::BitBtn1Click);
}

void TInfos::BitBtn1Click()
{
    accept();
}

void TInfos::Label5Click()
{
    ShellOpen::OpenUrl(QUrl(MakerWebAddress()));
}

void TInfos::Label6Click()
{
    // The maker's address is kept bare for display, so the scheme is added only here.
    ShellOpen::OpenUrl(QUrl(QStringLiteral("mailto:") + MakerMailAddress()));
}
