#pragma once

#include <QLabel>

// A label that reacts to a click like a link.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// A clickable label that looks like a link: underlined, navy, with the pointing hand.
ClickLabel *NewLinkLabel(const QString &text, QWidget *parent);
