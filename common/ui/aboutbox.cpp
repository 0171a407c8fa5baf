/*
 * Builds the about dialog from a Content value: the constructor has createWidgets() make the child
 * widgets, then either gives them fixed pixel positions or hands them to layouts. Both
 * arrangements place the same widgets, so createWidgets() has to run first. The mail, logo and web
 * links end in openLink(), which prefers the opener passed in Content to the desktop's.
 */
#include "common/ui/aboutbox.h"

#include "common/maker.h"
#include "common/ui/clicklabel.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Returns the widget in its own type, so that a new widget can be named and stored in its member
// in one expression.
template <typename Widget>
Widget *Named(Widget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QString MailToMaker()
{
    return QStringLiteral("mailto:") + MakerMailAddress();
}

} // namespace

AboutBox::AboutBox(const Content &content, QWidget *parent)
    : QDialog(parent), m_openUrl(content.openUrl)
{
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("Info"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    // The font is set before the children exist, because createWidgets() and NewLinkLabel() derive
    // their bold and underlined fonts from the one a new label inherits.
    if (content.arrangement == Arrangement::FixedFrame) {
        QFont small = font();
        small.setPixelSize(11);
        setFont(small);
    }
    createWidgets(content);
    if (content.arrangement == Arrangement::FixedFrame)
        placeInFixedFrame();
    else
        arrangeInLayouts();
}

void AboutBox::createWidgets(const Content &content)
{
    m_iconLabel = Named(new QLabel(this), "iconLabel");
    m_iconLabel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_iconLabel->setLineWidth(2);
    m_iconLabel->setPixmap(content.icon);
    // A 32-pixel icon leaves (40 - 32) / 2 = 4 pixels on each side, enough for the 2-pixel frame.
    m_iconLabel->setFixedSize(40, 40);
    m_iconLabel->setAlignment(Qt::AlignCenter);

    m_productLabel = Named(new QLabel(content.product, this), "productLabel");
    QFont productFont = m_productLabel->font();
    productFont.setPixelSize(19);
    productFont.setBold(true);
    m_productLabel->setFont(productFont);
    m_subtitleLabel = Named(new QLabel(content.subtitle, this), "subtitleLabel");
    m_detailLabel = Named(new QLabel(content.detail, this), "detailLabel");
    m_mailLink = Named(NewLinkLabel(MakerMailAddress(), this), "mailLink");

    m_rule = Named(new QFrame(this), "rule");
    m_rule->setFrameStyle(QFrame::HLine | QFrame::Sunken);

    m_logoLink = Named(new ClickLabel(this), "logoLink");
    m_logoLink->setPixmap(content.makerLogo);
    m_logoLink->setCursor(Qt::PointingHandCursor);
    m_webLink = Named(NewLinkLabel(MakerWebAddress(), this), "webLink");
    if (content.linkToolTips) {
        m_mailLink->setToolTip(MailToMaker());
        m_logoLink->setToolTip(MakerWebAddress());
        m_webLink->setToolTip(MakerWebAddress());
    }

    m_okButton = Named(new QPushButton(content.okIcon, QStringLiteral("&OK"), this), "okButton");
    m_okButton->setDefault(true);

    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_mailLink, &ClickLabel::clicked, this, &AboutBox::writeMailToMaker);
    connect(m_logoLink, &ClickLabel::clicked, this, &AboutBox::openHomepage);
    connect(m_webLink, &ClickLabel::clicked, this, &AboutBox::openHomepage);
}

// The right edges line up at x = 289 (56 + 233, 8 + 281, 80 + 209, 200 + 89), which leaves the
// same 8 pixels as on the left. A changed width or x position has to keep that sum.
void AboutBox::placeInFixedFrame()
{
    setFixedSize(297, 161);
    // Replaces the width of 2 that createWidgets() set for both arrangements.
    m_iconLabel->setLineWidth(1);
    m_iconLabel->move(8, 8);
    m_productLabel->setGeometry(56, 8, 233, 24);
    m_subtitleLabel->setGeometry(56, 34, 233, 14);
    m_detailLabel->setGeometry(56, 52, 233, 14);
    m_mailLink->setGeometry(56, 68, 233, 14);
    m_rule->setGeometry(8, 88, 281, 2);
    m_logoLink->setGeometry(8, 98, 64, 32);
    m_webLink->setGeometry(80, 108, 209, 14);
    m_okButton->setGeometry(200, 130, 89, 25);
}

void AboutBox::arrangeInLayouts()
{
    auto *top = new QGridLayout;
    // The icon spans the four text rows and stays at their top.
    top->addWidget(m_iconLabel, 0, 0, 4, 1, Qt::AlignTop);
    top->addWidget(m_productLabel, 0, 1);
    top->addWidget(m_subtitleLabel, 1, 1);
    top->addWidget(m_detailLabel, 2, 1);
    top->addWidget(m_mailLink, 3, 1);
    top->setColumnStretch(1, 1);
    top->setHorizontalSpacing(12);
    top->setVerticalSpacing(2);

    auto *bottom = new QGridLayout;
    bottom->addWidget(m_logoLink, 0, 0, 2, 1);
    bottom->addWidget(m_webLink, 0, 1, Qt::AlignBottom);
    bottom->addWidget(m_okButton, 1, 2, Qt::AlignRight | Qt::AlignBottom);
    bottom->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_rule);
    layout->addLayout(bottom);
    // Ties the dialog to its size hint: it follows a longer text and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// With layouts the dialog grows with the text; in the fixed frame a text wider than the label's
// 233 pixels is cut off.
void AboutBox::setProduct(const QString &text)
{
    m_productLabel->setText(text);
}

void AboutBox::setSubtitle(const QString &text)
{
    m_subtitleLabel->setText(text);
}

void AboutBox::openHomepage()
{
    openLink(QUrl(MakerWebAddress()));
}

void AboutBox::writeMailToMaker()
{
    openLink(QUrl(MailToMaker()));
}

void AboutBox::openLink(const QUrl &url) const
{
    // An empty function tests as false.
    if (m_openUrl)
        m_openUrl(url);
    else
        QDesktopServices::openUrl(url);
}
