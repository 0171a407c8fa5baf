/*
 * Draws icons and animation frames at run time, either by stacking SVG resources on a transparent
 * pixmap or by painting shapes directly. Canvas supplies the square pixmaps, Layered and IconOf
 * turn resource names into pictures, and the public functions select them by index. Pixmaps need a
 * running GUI application, so none of these functions may be called before it exists.
 */
#include "ui/pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <array>
#include <cmath>

namespace Pictures {
namespace {

constexpr int IconSize = 16;
constexpr qreal RenderScale = 2; // drawn at twice the size so high-density screens stay sharp

QPixmap Canvas(int size)
{
    // Canvas(16) holds 32 x 32 real pixels, but with the ratio set below painters still work in
    // coordinates 0 to 16.
    QPixmap pixmap(QSize(size, size) * RenderScale);
    pixmap.setDevicePixelRatio(RenderScale);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void DrawSvg(QPainter &painter, const QString &name, const QRectF &bounds)
{
    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
    renderer.render(&painter, bounds);
}

// One or more pictures drawn over each other, the first at the bottom.
QPixmap Layered(std::initializer_list<const char *> names, int size = IconSize)
{
    QPixmap pixmap = Canvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const char *name : names)
        DrawSvg(painter, QLatin1String(name), QRectF(0, 0, size, size));
    return pixmap;
}

QPixmap UploadArrow(int frame)
{
    QPixmap pixmap = Canvas(IconSize);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x8c, 0x10, 0x10), 0.8));
    painter.setBrush(QColor(0xd3, 0x20, 0x20));
    // Frames 0 to 4 give shifts -6, -3, 0, 3 and 6. The tip at 14 + shift thus moves from x 8 to x
    // 20, so the arrow enters at the left and leaves past the right edge at 16.
    const qreal shift = -6 + frame * 3;
    QPainterPath arrow;
    arrow.moveTo(1 + shift, 6);
    arrow.lineTo(8 + shift, 6);
    arrow.lineTo(8 + shift, 2.5);
    arrow.lineTo(14 + shift, 8);
    arrow.lineTo(8 + shift, 13.5);
    arrow.lineTo(8 + shift, 10);
    arrow.lineTo(1 + shift, 10);
    arrow.closeSubpath();
    painter.setClipRect(QRectF(0, 0, IconSize, IconSize));
    painter.drawPath(arrow);
    return pixmap;
}

QPixmap Clock(int frame)
{
    QPixmap pixmap = Canvas(IconSize);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(8, 8);
    painter.setPen(QPen(QColor(0x1b, 0x41, 0x6e), 1.2));
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, 6.8, 6.8);
    painter.setPen(QPen(QColor(0x7a, 0x87, 0x96), 1));
    for (int mark = 0; mark < 4; ++mark) {
        // Four marks, a quarter turn apart. Sine for x and negative cosine for y make angle 0
        // point up and larger angles run clockwise, because y grows downwards.
        const qreal angle = mark * M_PI / 2;
        painter.drawLine(centre + QPointF(std::sin(angle), -std::cos(angle)) * 5.6,
                         centre + QPointF(std::sin(angle), -std::cos(angle)) * 4.6);
    }
    // Each frame turns the hand by 45 degrees: frame 2 points right, and a frame 8 would equal
    // frame 0.
    const qreal angle = frame * M_PI / 4;
    painter.setPen(QPen(QColor(0x1f, 0x9d, 0x2f), 1.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre, centre + QPointF(std::sin(angle), -std::cos(angle)) * 4.8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1b, 0x41, 0x6e));
    painter.drawEllipse(centre, 1.1, 1.1);
    return pixmap;
}

QIcon IconOf(std::initializer_list<const char *> names)
{
    return QIcon(Layered(names));
}

} // namespace

// Even indexes show a folder and odd ones a page, with one badge for each pair. An index outside 0
// to 7 gives a null icon.
QIcon FilePicture(int index)
{
    // Drawn once: the rows of a job list share these few pictures.
    static const std::array<QIcon, 8> pictures = {
        IconOf({"folder", "badge-check"}),       IconOf({"page", "badge-check"}),
        IconOf({"folder", "badge-cross"}),       IconOf({"page", "badge-cross"}),
        IconOf({"folder", "badge-exclamation"}), IconOf({"page", "badge-exclamation"}),
        IconOf({"folder", "badge-magnifier"}),   IconOf({"page", "badge-magnifier"})};
    // Stops the build if the header's constants change; they must keep naming the two magnifier
    // entries at the end of the array.
    static_assert(SelectFolderPicture == 6 && SelectFilePicture == 7);
    return index >= 0 && index < int(pictures.size()) ? pictures[size_t(index)] : QIcon();
}

QList<QPixmap> AniIcons()
{
    // The order is the index contract: 5 arrow frames, then the stop sign at 5, then 8 clock
    // frames from 6 to 13.
    QList<QPixmap> frames;
    for (int frame = 0; frame < 5; ++frame)
        frames.append(UploadArrow(frame));
    frames.append(Layered({"stop"}));
    for (int frame = 0; frame < 8; ++frame)
        frames.append(Clock(frame));
    return frames;
}

QIcon MenuIcon(int index)
{
    static const std::array<const char *, 4> names = {"door", "helpbook", "info", "settings"};
    return index >= 0 && index < int(names.size()) ? IconOf({names[index]}) : QIcon();
}

QIcon TabIcon(int index)
{
    static const std::array<const char *, 4> names = {"tab-jobs", "tab-ftplog", "tab-errormail",
                                                      "tab-smtplog"};
    return index >= 0 && index < int(names.size()) ? IconOf({names[index]}) : QIcon();
}

QPixmap ProgramPixmap(int size)
{
    return Layered({"tarvex"}, size);
}

QIcon ProgramIcon()
{
    QIcon icon;
    // Each size is rendered from the SVG itself, so small icons are not scaled down from a large
    // one.
    for (const int size : {16, 32, 48, 64})
        icon.addPixmap(ProgramPixmap(size));
    return icon;
}

QPixmap MakerLogo()
{
    // Canvas makes squares only, so the 96 x 32 logo sets up its own pixmap of 192 x 64 real
    // pixels.
    QPixmap pixmap(QSize(96, 32) * RenderScale);
    pixmap.setDevicePixelRatio(RenderScale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawSvg(painter, QStringLiteral("logo"), QRectF(0, 0, 96, 32));
    return pixmap;
}

} // namespace Pictures
