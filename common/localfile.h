#pragma once

#include <QString>

// Opens a regular file for reading as the transfers do, with "exclusive sharing": fails (-1)
// when the file cannot be opened or another process holds it open for writing. The kernel's
// read lease tells the latter: it is refused while anyone has the file open for writing. Where
// the lease cannot be taken for lack of rights (or the file system has no leases), the file
// counts as free. The caller closes the descriptor.
int OpenLocalFileExclusive(const QString &path);
