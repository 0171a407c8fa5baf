#pragma once

#include <QString>

#include <sys/types.h>

class TExtraResources;
class TStream;

// The read-me entry; it is shown from the temporary folder and never installed.
inline constexpr char ReadmeEntryName[] = "readme.force";

// Writes the whole data of the stream to path in blocks, through a new file in the same folder
// that then replaces path, so that a link found at path is replaced and never followed. Raises
// MessageError when the file cannot be written.
void WriteStreamToFile(TStream &data, const QString &path, mode_t mode);

// 0755 for data that starts like a program (an ELF header or "#!"), else 0644.
mode_t InstalledFileMode(TStream &data);

// Creates the folder (ending with the separator) level by level; true when it exists afterwards.
bool MyMkDir(const QString &path);

// Writes every entry but the first (the setup list) and those named exactly "readme.force" into
// the folder (ending with the separator) and returns how many were written. An entry whose name
// would leave the folder stops the install before anything is written.
int InstallEntries(const TExtraResources &entries, const QString &folder);

// The version of the installer, a.b.c.d.
QString GetVersion();
