#pragma once

#include "common/localfile.h"

#include <QByteArray>
#include <QString>

// What the ledger holds for one file of a job. For a file the ledger has never decided on,
// fileInfo is the file's present information and lastUpdate and error are empty.
struct LedgerEntry {
    QString fileInfo{};   // "date - size Bytes" as GetFileInfo gives it; empty for a missing file
    QString lastUpdate{}; // when the file was last sent; empty: never
    QString error{};      // the last transfer's error; empty: none
    bool stop = false;
    bool always = false;

    QString fileDate() const; // the date part of fileInfo, empty when it has none
    QString fileSize() const; // the size part of fileInfo, e.g. "10240 Bytes"

    bool operator==(const LedgerEntry &) const = default;
};

// How a change leaves the stop or copy-always flag of an entry.
enum class FlagChange { Keep, Set, Clear };

// A change of one entry: its flags, or the whole entry removed (a stop flag survives removal).
struct EntryChange {
    FlagChange stop = FlagChange::Keep;
    FlagChange always = FlagChange::Keep;
    bool remove = false;
};

// An upload under a temporary name that was cut off: the temporary file's bare name on the
// server (beside the file's remote name) and the local file as that upload read it.
struct PartialUpload {
    QByteArray tempName;
    FileIdentity source;
    bool operator==(const PartialUpload &) const = default;
};
