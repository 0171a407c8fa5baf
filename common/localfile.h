#pragma once

#include <QByteArray>

#include <optional>

// "Exclusive sharing" of local files as the transfers need it: a file that another process
// holds open for writing is not taken. The kernel's read lease tells: it is refused while
// anyone has the file open for writing. Where the lease cannot be taken for lack of rights (or
// the file system has no leases), the file counts as free.

// Whether another process holds the file of this read-only descriptor open for writing.
bool HeldByWriter(int fd);

// Opens a regular file for reading: fails (-1) when the file cannot be opened or another
// process holds it open for writing. The caller closes the descriptor.
int OpenLocalFileExclusive(const QByteArray &path); // the path as the file system's bytes

// What tells whether a file is still the one that was read: size, modification and change time
// in nanoseconds, inode and device. The change time also moves when a writer sets the
// modification time back.
struct FileIdentity {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileIdentity &) const = default;
};
std::optional<FileIdentity> FileIdentityOf(int fd);
std::optional<FileIdentity> FileIdentityOf(const QByteArray &path); // a regular file only; links followed
