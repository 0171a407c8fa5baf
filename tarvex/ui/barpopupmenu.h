#pragma once

#include <QMenu>

// A popup menu with a vertical side bar at its left edge: a colour gradient starting at the
// menu colour, the program's picture, and a caption written upwards.
class BarPopupMenu : public QMenu {
    Q_OBJECT
public:
    static constexpr int BarWidth = 25;

    explicit BarPopupMenu(const QString &barCaption, QWidget *parent = nullptr);

    QString barCaption() const { return m_barCaption; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_barCaption;
};
