/*
 * Paints small badges, each a rounded coloured box with centred white text, as pixmaps of a fixed
 * size. The public functions only hand Badge their size, colour, text and letter height.
 */
#include "setup/ui/pictures.h"

#include <QFont>
#include <QPainter>

namespace {

QPixmap Badge(QSize size, const QColor &background, const QString &text, int pixelSize)
{
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(background);
    painter.setPen(background.darker(150));
    // The half-pixel inset puts the one pixel outline on whole pixels: at 70 x 27 it runs from 0.5
    // to 69.5 and from 0.5 to 26.5.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
    QFont font;
    font.setBold(true);
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, text);
    return picture;
}

} // namespace

QPixmap UpxNotePicture()
{
    return Badge({70, 27}, QColor(0x2e, 0x7d, 0x32), QStringLiteral("UPX"), 15);
}

QPixmap InstallerIcon()
{
    return Badge({32, 32}, QColor(0x1d, 0x4e, 0x89), QStringLiteral("S"), 20);
}

QPixmap MakerLogo()
{
    return Badge({64, 32}, QColor(0xb0, 0x7d, 0x2b), QStringLiteral("BL"), 18);
}
