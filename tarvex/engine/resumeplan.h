#pragma once

#include "common/localfile.h"
#include "engine/uploadtransport.h"
#include "ledger/ledgerentry.h"

#include <QByteArray>

#include <optional>

// Temporary names of uploads, and whether an upload takes up the temporary file an earlier,
// cut-off attempt left on the server.

// "<host file>.<8 hex digits>.part": a fresh temporary name beside the host file.
QByteArray TempNameFor(const QByteArray &hostFile);
// Whether tempName (a bare name, as a ledger keeps it) is a name TempNameFor could have given
// beside hostFile: nothing else is ever sent in a command for it.
bool IsTempNameOf(const QByteArray &tempName, const QByteArray &hostFile);

// The host file name a temporary name was made for ("a.txt" for "a.txt.0badc0de.part"); empty
// when tempName is no name TempNameFor gives.
QByteArray HostNameOfTempName(const QByteArray &tempName);

// What an upload does with what an earlier attempt left.
struct ResumePlan {
    QByteArray leftTempFile; // the remote path of the earlier attempt's temporary file; empty: none
    bool resume = false;     // the local file is the one that attempt sent: go on from its size
};

// hostFile: the remote path the file goes to; left: what the ledger remembers; now: the local
// file as it is. A remembered name that is not the temporary name of hostFile is ignored; a
// local file that changed (size, times, inode) is sent whole after the leftover is deleted.
ResumePlan PlanResume(const QByteArray &hostFile, const std::optional<PartialUpload> &left,
                      const std::optional<FileIdentity> &now);

// The bare name of a temporary file's remote path, as a ledger keeps it.
QByteArray TempNameOfPath(const QByteArray &tempPath);

// The upload with what the ledger remembers of an earlier attempt (left). resumable: the run
// keeps a ledger that can remember a temporary file. With a temporary name, a cut-off transfer
// then keeps its temporary file (where the ledger can hold its name) and a leftover is taken up
// or deleted as PlanResume says.
FileUpload WithResume(FileUpload upload, bool resumable, const std::optional<PartialUpload> &left);
