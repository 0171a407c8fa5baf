#pragma once

#include <QString>

// Whether another process holds the local file open for writing. The kernel's read lease
// tells: it is refused while anyone has the file open for writing. Where the lease cannot be
// taken for lack of rights (or the file system has no leases), the file counts as free.
// A file that cannot be opened for reading at all is not "held" by this test.
bool LocalFileHeldByWriter(const QString &path);

// Opens a regular file for reading as the transfers do: fails (-1) when the file cannot be
// opened or another process holds it open for writing. The caller closes the descriptor.
int OpenLocalFileExclusive(const QString &path);
