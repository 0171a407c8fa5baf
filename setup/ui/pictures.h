#pragma once

#include <QPixmap>

// The installer's own small pictures, painted rather than shipped.
QPixmap UpxNotePicture();    // 70 x 27, the note that the archive is packed with UPX
QPixmap InstallerIcon();     // 32 x 32
QPixmap MakerLogo();         // 64 x 32
