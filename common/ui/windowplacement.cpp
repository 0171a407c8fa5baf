#include "common/ui/windowplacement.h"

#include <QScreen>
#include <QWidget>

void CenterOnScreen(QWidget &window)
{
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    // Before the window is shown its frame is not known yet; the frame's few pixels of border
    // and title bar do not move the middle noticeably.
    const QSize frame = window.frameGeometry().size();
    const QPoint middle = screen->availableGeometry().center();
    window.move(middle.x() - frame.width() / 2, middle.y() - frame.height() / 2);
}
