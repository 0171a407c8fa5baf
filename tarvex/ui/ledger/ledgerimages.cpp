/*
 * Paints the viewer's pictures as vector drawings, so no image files are needed. Each motif is a
 * function that draws in a 16 x 16 coordinate space, and Render scales that space to the pixel
 * size wanted. LedgerImageList runs the motifs through Render in the order of LedgerRow::Image and
 * packs two sizes into each icon. A badge is drawn with the same painter right after its base
 * picture, so drawing code sets the pen and brush it needs and does not count on the defaults.
 */
#include "ui/ledger/ledgerimages.h"

#include "ui/ledger/ledgerrow.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QtMath>

#include <functional>

namespace {

using Motif = std::function<void(QPainter &)>;

const QColor Outline(0x42, 0x42, 0x42);
const QColor ArrowBlue(0x15, 0x65, 0xc0);
const QColor ArrowRed(0xd3, 0x2f, 0x2f);

// Round caps and joins keep thick strokes from showing square ends or spikes at this small size.
QPen RoundPen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void FillPolygon(QPainter &painter, const QPolygonF &polygon, const QColor &fill,
                 const QColor &outline, qreal width = 1.0)
{
    painter.setPen(RoundPen(outline, width));
    painter.setBrush(fill);
    painter.drawPolygon(polygon);
}

// The same path is stroked twice, dark at 4.2 and then light at 2.2, which leaves a dark rim of
// (4.2 - 2.2) / 2 = 1.0 on each side. The brush must be off, since drawPath would otherwise fill
// the area between the two strokes.
void CheckMark(QPainter &painter)
{
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(6.2, 12.3);
    tick.lineTo(13.5, 3.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(RoundPen(QColor(0x1b, 0x5e, 0x20), 4.2));
    painter.drawPath(tick);
    painter.setPen(RoundPen(QColor(0x4c, 0xc2, 0x4f), 2.2));
    painter.drawPath(tick);
}

// One arc of the circling arrows, clockwise from startDegrees over spanDegrees, with its head.
void ArrowArc(QPainter &painter, QPointF centre, qreal radius, qreal startDegrees,
              qreal spanDegrees, const QColor &color, qreal width)
{
    // Angles follow Qt: zero is at three o'clock and positive runs counterclockwise.
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    painter.setBrush(Qt::NoBrush);
    // A flat cap ends the stroke exactly at its angles, so the tail does not grow into the gap
    // left for the other arrow's head.
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    // drawArc counts in sixteenths of a degree and a negative span runs clockwise: 160 and 120
    // degrees become 2560 and -1920.
    painter.drawArc(circle, qRound(startDegrees * 16), qRound(-spanDegrees * 16));

    const qreal end = qDegreesToRadians(startDegrees - spanDegrees);
    // The sine is negated because y grows downwards on the screen.
    const QPointF tip = centre + radius * QPointF(qCos(end), -qSin(end));
    const QPointF ahead(qSin(end), qCos(end)); // direction of clockwise travel on screen
    const QPointF across(-ahead.y(), ahead.x());
    // The head scales with the stroke: at width 2.1 it reaches 3.36 beyond the arc's end and as
    // far to either side.
    const qreal head = width * 1.6;
    const QPolygonF arrowHead{tip + ahead * head, tip + across * head, tip - across * head};
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(arrowHead);
}

// The two arcs are half a turn apart. The blue one runs from 160 to 40 degrees and the red one
// from -20 to -140, which leaves a gap of 60 degrees after each for its arrow head.
void CirclingArrows(QPainter &painter, QPointF centre, qreal radius, qreal width)
{
    ArrowArc(painter, centre, radius, 160, 120, ArrowBlue, width);
    ArrowArc(painter, centre, radius, -20, 120, ArrowRed, width);
}

// The circling arrows as a badge in the lower right corner of another picture.
void CopyAlwaysBadge(QPainter &painter)
{
    // The nearly opaque white disc hides the base picture under the badge, so the thin arrows stay
    // readable on any motif.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawEllipse(QPointF(11.5, 11.5), 4.6, 4.6);
    CirclingArrows(painter, QPointF(11.5, 11.5), 2.9, 1.3);
}

// The parts are layered from back to front: glass, sand, the falling stream, then the frame. The
// bars come last because they cover the glass edges; the upper one spans y 0.6 to 2.6 and so
// overlaps the glass that begins at 2.5.
void Hourglass(QPainter &painter)
{
    const QColor frame(0x6d, 0x4c, 0x41);
    const QColor sand(0xf5, 0x9e, 0x0b);
    FillPolygon(painter,
                QPolygonF{{4.2, 2.5}, {11.8, 2.5}, {8.8, 8.0}, {11.8, 13.5}, {4.2, 13.5}, {7.2, 8.0}},
                QColor(0xe3, 0xf2, 0xfd), Outline);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sand);
    painter.drawPolygon(QPolygonF{{5.8, 4.0}, {10.2, 4.0}, {8.0, 7.6}});
    painter.drawPolygon(QPolygonF{{5.0, 13.0}, {11.0, 13.0}, {8.0, 10.2}});
    painter.setPen(RoundPen(sand, 0.8));
    painter.drawLine(QPointF(8.0, 7.6), QPointF(8.0, 11.0));
    painter.setPen(RoundPen(frame, 2.0));
    painter.drawLine(QPointF(3.0, 1.6), QPointF(13.0, 1.6));
    painter.drawLine(QPointF(3.0, 14.4), QPointF(13.0, 14.4));
}

void ExclamationMark(QPainter &painter)
{
    const QColor red(0xe5, 0x39, 0x35);
    const QColor darkRed(0x8e, 0x00, 0x00);
    FillPolygon(painter, QPolygonF{{5.6, 1.2}, {10.4, 1.2}, {9.2, 10.2}, {6.8, 10.2}}, red, darkRed);
    painter.setPen(RoundPen(darkRed, 1.0));
    painter.setBrush(red);
    painter.drawEllipse(QPointF(8.0, 13.4), 1.9, 1.9);
}

// A sheet of paper with a folded corner inside the given box.
void Page(QPainter &painter, const QRectF &box)
{
    // The fold is 35 percent of the width, so pages of different sizes keep the same look; a page
    // 9.5 wide gets a fold of 3.325.
    const qreal fold = box.width() * 0.35;
    FillPolygon(painter,
                QPolygonF{box.topLeft(), {box.right() - fold, box.top()}, {box.right(), box.top() + fold},
                          box.bottomRight(), box.bottomLeft()},
                Qt::white, Outline);
    // The grey triangle is the turned-down corner and is drawn over the sheet whose corner was cut
    // off above.
    FillPolygon(painter,
                QPolygonF{{box.right() - fold, box.top()}, {box.right() - fold, box.top() + fold},
                          {box.right(), box.top() + fold}},
                QColor(0xd0, 0xd0, 0xd0), Outline);
}

const QRectF WholePage(3.5, 1.5, 9.5, 13.0);

void Document(QPainter &painter)
{
    Page(painter, WholePage);
}

void DocumentWithLines(QPainter &painter)
{
    Page(painter, WholePage);
    painter.setPen(QPen(QColor(0x42, 0x6b, 0xa8), 1.0));
    // Lines at half coordinates with a pen of 1.0 fill whole pixel rows at 16 x 16: y 6.5 covers 6
    // to 7. The first line is the shorter one.
    for (qreal y : {6.5, 8.5, 10.5, 12.5})
        painter.drawLine(QPointF(5.5, y), QPointF(y < 7 ? 9.0 : 11.0, y));
}

void DocumentWithCross(QPainter &painter)
{
    // The sheet sits further up and left than WholePage to make room for the cross at the lower
    // right.
    Page(painter, QRectF(1.5, 0.5, 9.5, 13.0));
    // White goes first as a halo that separates the cross from the page outline. Both strokes of
    // one colour are finished before the next colour, otherwise the second white stroke would cut
    // through the red.
    for (const auto &[color, width] : {std::pair{QColor(Qt::white), 4.2}, std::pair{ArrowRed, 2.2}}) {
        painter.setPen(RoundPen(color, width));
        painter.drawLine(QPointF(8.0, 8.0), QPointF(14.0, 14.0));
        painter.drawLine(QPointF(14.0, 8.0), QPointF(8.0, 14.0));
    }
}

QPolygonF Octagon(QPointF centre, qreal radius)
{
    QPolygonF octagon;
    for (int corner = 0; corner < 8; ++corner) {
        // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right; starting at
        // zero would stand the figure on a corner.
        const qreal angle = qDegreesToRadians(22.5 + 45.0 * corner);
        octagon << centre + radius * QPointF(qCos(angle), qSin(angle));
    }
    return octagon;
}

void StopSign(QPainter &painter)
{
    const QPointF centre(8.0, 8.0);
    FillPolygon(painter, Octagon(centre, 7.4), QColor(0xd3, 0x2f, 0x2f), QColor(0x7f, 0x00, 0x00));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 0.8));
    // The smaller octagon is only a white ring inside the sign's edge.
    painter.drawPolygon(Octagon(centre, 6.1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(3.8, 6.8, 8.4, 2.4));
}

// The back of the folder comes first, as the slanted front flap has to cover its lower part.
void OpenFolder(QPainter &painter)
{
    const QColor edge(0x8d, 0x6e, 0x00);
    FillPolygon(painter,
                QPolygonF{{1.5, 3.0}, {6.0, 3.0}, {7.5, 4.5}, {13.0, 4.5}, {13.0, 13.5}, {1.5, 13.5}},
                QColor(0xe0, 0xa1, 0x00), edge);
    FillPolygon(painter, QPolygonF{{4.0, 7.5}, {15.5, 7.5}, {13.0, 13.5}, {1.5, 13.5}},
                QColor(0xff, 0xd5, 0x4f), edge);
}

void WasteBin(QPainter &painter)
{
    const QColor dark(0x37, 0x47, 0x4f);
    FillPolygon(painter, QPolygonF{{3.5, 5.0}, {12.5, 5.0}, {11.5, 15.0}, {4.5, 15.0}},
                QColor(0x90, 0xa4, 0xae), dark);
    painter.setPen(RoundPen(dark, 1.0));
    for (qreal x : {6.3, 8.0, 9.7})
        painter.drawLine(QPointF(x, 7.0), QPointF(x, 13.0));
    painter.setBrush(QColor(0xb0, 0xbe, 0xc5));
    painter.drawRect(QRectF(2.0, 3.0, 12.0, 1.8));
    // The handle is an outline only, so the background shows through it. It still uses the dark
    // pen set for the ribs.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(6.2, 1.0, 3.6, 2.0));
}

void CopyAlways(QPainter &painter)
{
    CirclingArrows(painter, QPointF(8.0, 8.0), 5.2, 2.1);
}

void CopyIfChanged(QPainter &painter)
{
    Page(painter, QRectF(0.5, 0.5, 6.0, 8.5));
    Page(painter, QRectF(9.5, 0.5, 6.0, 8.5));
    const qreal y = 12.8;
    painter.setPen(RoundPen(ArrowRed, 1.8));
    // The shaft ends inside both arrow heads, which start at 4.2 and 11.8, so its round caps do
    // not blunt the tips at 0.5 and 15.5.
    painter.drawLine(QPointF(3.5, y), QPointF(12.5, y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ArrowRed);
    painter.drawPolygon(QPolygonF{{0.5, y}, {4.2, y - 3.0}, {4.2, y + 3.0}});
    painter.drawPolygon(QPolygonF{{15.5, y}, {11.8, y - 3.0}, {11.8, y + 3.0}});
}

// The function pointer is captured by value, so the returned motif stays valid after this call.
Motif WithBadge(void (*base)(QPainter &))
{
    return [base](QPainter &painter) {
        base(painter);
        CopyAlwaysBadge(painter);
    };
}

QPixmap Render(const Motif &motif, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 32 the factor is 2, and the motif keeps its 16 x 16 coordinates.
    painter.scale(size / 16.0, size / 16.0);
    motif(painter);
    return pixmap;
}

} // namespace

QList<QIcon> LedgerImageList()
{
    // The position in this list is the picture's index, so the order must match LedgerRow::Image.
    // StateIndex also adds 1 for copy always, which is why each badged state directly follows its
    // plain one.
    const QList<Motif> motifs{
        CheckMark,                   // uploaded
        WithBadge(CheckMark),        // uploaded, copy always
        Hourglass,                   // changed or never uploaded
        WithBadge(Hourglass),        // the same, copy always
        ExclamationMark,             // last transfer failed
        WithBadge(ExclamationMark),  // the same, copy always
        Document,                    // row icon fallback
        StopSign,                    // stopped
        OpenFolder,                  // open
        DocumentWithLines,           // properties
        DocumentWithCross,           // remove
        WasteBin,                    // file deleted
        WithBadge(WasteBin),         // the same, copy always
        CopyAlways,                  // copy always
        CopyIfChanged,               // copy only if changed
    };
    // Ties this list to the enum: a new picture needs a new enum value, a new entry here and a new
    // number.
    static_assert(LedgerRow::ImageCount == 15);
    QList<QIcon> images;
    for (const Motif &motif : motifs) {
        QIcon icon;
        // Each size is painted from the vectors, so the double size is sharp and not an enlarged
        // bitmap.
        for (int size : {16, 32})
            icon.addPixmap(Render(motif, size));
        images << icon;
    }
    return images;
}
