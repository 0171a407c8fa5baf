#pragma once

#include <QString>

// The mark of a folder path: a job source is a folder exactly when it ends with it.
inline constexpr QChar FolderSeparator = u'/';

bool IsFolderPath(const QString &path);
QString WithTrailingSeparator(const QString &path);
QString FileNameOf(const QString &path);
QString FolderOf(const QString &path); // with its trailing separator

// The executable's file name up to and including its first "." ("tarvex" -> "tarvex.",
// "tarvex.new" -> "tarvex."); a name without a dot gets one added.
QString BaseName(const QString &executableFileName);

// The file beside the running executable named by the base-name rule, e.g. "ini" -> tarvex.ini.
QString FileBesideExecutable(const QString &extension);
