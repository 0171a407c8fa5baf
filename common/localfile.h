#pragma once

#include <QString>

// "Exclusive sharing" of local files as the transfers need it: a file that another process
// holds open for writing is not taken. The kernel's read lease tells: it is refused while
// anyone has the file open for writing. Where the lease cannot be taken for lack of rights (or
// the file system has no leases), the file counts as free.

// Whether another process holds the file of this read-only descriptor open for writing.
bool HeldByWriter(int fd);

// Opens a regular file for reading: fails (-1) when the file cannot be opened or another
// process holds it open for writing. The caller closes the descriptor.
int OpenLocalFileExclusive(const QString &path);
