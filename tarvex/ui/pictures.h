#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

// The pictures of the main window, drawn for this program.
namespace Pictures {

// The window's file picture list: 0 to 5 the job list's kind and state pictures (folder/file
// active, inactive, source missing), 6 and 7 the Select button's folder and page pictures.
inline constexpr int SelectFolderPicture = 6;
inline constexpr int SelectFilePicture = 7;
QIcon FilePicture(int index);

// AniIcons: 0 to 4 the moving upload arrow, 5 the stop sign, 6 to 13 the turning clock.
QList<QPixmap> AniIcons();

// MenuIcons: 0 door, 1 help book, 2 information sign, 3 settings sheet.
QIcon MenuIcon(int index);

// The tabs' icons: Jobs, FTP-Log, Error-mail, SMTP-Log.
QIcon TabIcon(int index);

QIcon ProgramIcon();
QPixmap ProgramPixmap(int size);
QPixmap MakerLogo();

} // namespace Pictures
