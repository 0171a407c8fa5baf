#pragma once

#include "ledger/ledgerentry.h"

#include <QString>

// What one row of the ledger viewer shows of a ledger entry, and the decisions drawn from it.
// No window is needed here.
namespace LedgerRow {

// Indexes of the viewer's fifteen pictures; the first seven and 11, 12 are row states.
enum Image {
    ImageUploaded = 0,
    ImageUploadedAlways = 1,
    ImagePending = 2,
    ImagePendingAlways = 3,
    ImageFailed = 4,
    ImageFailedAlways = 5,
    ImageDocument = 6,
    ImageStopped = 7,
    ImageOpen = 8,
    ImageProperties = 9,
    ImageRemove = 10,
    ImageDeleted = 11,
    ImageDeletedAlways = 12,
    ImageCopyAlways = 13,
    ImageCopyIfChanged = 14,
    ImageCount = 15
};

// Files named like the ledger, with a single dot before "log" ("report.log"), are not listed.
bool IsHiddenLogFile(const QString &fileName);

// The row's state picture: stopped, changed or never sent (deleted when the file is gone),
// failed, or uploaded; the copy-always variants follow each base picture.
int StateIndex(const LedgerEntry &entry, const QString &currentFileInfo, bool fileExists);

// The status bar text for a selected row in the interface language.
QString statusText(const LedgerEntry &entry, int stateIndex);

// "dd.mm.yyyy hh:mm:ss" in the American form "mm/dd/yyyy hh:mm:ss am|pm"; text of another
// form comes back unchanged.
QString AmericanDateTime(const QString &stored);

// Whether the interface speaks English (else German).
bool IsEnglish();

// A stored date as the interface language shows it: American in English, as stored in German.
QString DisplayedDateTime(const QString &stored);

} // namespace LedgerRow
