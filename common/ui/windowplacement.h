#pragma once

class QWidget;

// Places a top-level window, sized already, in the middle of its screen's available area.
void CenterOnScreen(QWidget &window);
