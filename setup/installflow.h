#pragma once

#include <QString>

#include <sys/types.h>

class TExtraResources;
class ByteStream;

// The read-me entry; it is shown from the temporary folder and never installed.
inline constexpr char ReadmeEntryName[] = "readme.force";

// Writes the whole data of the stream to path in blocks, through a new file in the same folder
// that then replaces path, so that a link found at path is replaced and never followed. Raises
// MessageError when the file cannot be written.
void WriteStreamToFile(ByteStream &data, const QString &path, mode_t mode);

// 0755 for data that starts like a program (an ELF header or "#!"), else 0644.
mode_t InstalledFileMode(ByteStream &data);

// Creates the folder (ending with the separator) level by level; true when it exists afterwards.
bool MyMkDir(const QString &path);

// Writes every entry but the first (the setup list) and those named exactly "readme.force" into
// the folder (ending with the separator) and returns how many were written. An entry whose name
// would leave the folder stops the install before anything is written.
int InstallEntries(const TExtraResources &entries, const QString &folder);

// Whether a name names a file right in a folder: not empty, no "/" and no "..".
bool IsPlainFileName(const QString &name);

// The program named name in the folder (ending with the separator), to be started after an
// install: folder + name when name is a plain file name (no "/", no "..") and that file exists
// and lies inside the folder with links resolved; else empty.
QString ProgramToStart(const QString &folder, const QString &name);

// The version of the installer, a.b.c.d.
QString GetVersion();
