/*
 * Turns a left-button release into a clicked() signal and styles labels as links.
 */
#include "common/ui/clicklabel.h"

#include <QMouseEvent>

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // The position is checked at release, so dragging off the label before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

ClickLabel *NewLinkLabel(const QString &text, QWidget *parent)
{
    auto *label = new ClickLabel(text, parent);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0x80));
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}
