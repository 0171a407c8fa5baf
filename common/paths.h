#pragma once

#include <QByteArray>
#include <QString>

// The mark of a folder path: a job source is a folder exactly when it ends with it.
inline constexpr QChar FolderSeparator = u'/';

bool IsFolderPath(const QString &path);
QString WithTrailingSeparator(const QString &path);
QString FileNameOf(const QString &path);
QString FolderOf(const QString &path); // with its trailing separator

// The same on the file system's bytes, for names that need not be valid UTF-8.
bool IsFolderPath(const QByteArray &path);
QByteArray WithTrailingSeparator(const QByteArray &path);
QByteArray FileNameOf(const QByteArray &path);
QByteArray FolderOf(const QByteArray &path);

// The executable's file name up to and including its first "." ("tarvex" -> "tarvex.",
// "tarvex.new" -> "tarvex."); a name without a dot gets one added.
QString BaseName(const QString &executableFileName);

// The file beside the running executable named by the base-name rule, e.g. "ini" -> tarvex.ini.
QString FileBesideExecutable(const QString &extension);

// The running program's executable, also before the application object exists.
QString RunningExecutablePath();

// An XDG base folder: the variable's value when it is an absolute path (the XDG rule ignores a
// relative one), else the fallback.
QString XdgBaseFolder(const QString &variableValue, const QString &fallback);

// Creates a missing folder (and its parents) for its owner only; true when the folder is there.
bool MakeOwnerOnlyFolder(const QString &folder);
