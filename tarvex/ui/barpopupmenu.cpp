/*
 * Paints a menu with a decorated strip on its left. The constructor reserves the strip through the
 * contents margin, and paintEvent fills exactly that width after the normal menu painting.
 */
#include "ui/barpopupmenu.h"

#include "ui/pictures.h"

#include <QLinearGradient>
#include <QPainter>

BarPopupMenu::BarPopupMenu(const QString &barCaption, QWidget *parent)
    : QMenu(parent), m_barCaption(barCaption)
{
    setContentsMargins(BarWidth, 0, 0, 0);
}

void BarPopupMenu::paintEvent(QPaintEvent *event)
{
    QMenu::paintEvent(event);

    QPainter painter(this);
    const QRect bar(0, 0, BarWidth, height());
    // Runs from bottom to top, so position 0, the menu's own colour, lies at the lower edge behind
    // the picture.
    QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
    gradient.setColorAt(0, palette().color(QPalette::Window));
    gradient.setColorAt(0.35, QColor(0x3f, 0x8f, 0xe0));
    gradient.setColorAt(1, QColor(0x12, 0x37, 0x66));
    painter.fillRect(bar, gradient);

    // With a width of 25 the picture is 18 pixels square, starts at x = 3 and ends 4 pixels above
    // the bottom.
    const int pictureSize = BarWidth - 7;
    const QRect picture((BarWidth - pictureSize) / 2, height() - pictureSize - 4, pictureSize,
                        pictureSize);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(picture, Pictures::ProgramPixmap(pictureSize));

    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(15);
    font.setBold(true);
    font.setItalic(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Written upwards: turn the painter so the text's baseline runs from bottom to top.
    painter.translate(BarWidth / 2 + painter.fontMetrics().ascent() / 2 - 1,
                      picture.top() - 6);
    // Must follow the translate: the origin is then the caption's start, and drawing at 0, 0 runs
    // upwards from just above the picture.
    painter.rotate(-90);
    painter.drawText(0, 0, m_barCaption);
}
