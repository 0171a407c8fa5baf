#pragma once

#include <QString>

// What one row of the ledger viewer shows, taken apart from a ledger entry summary, and the
// decisions drawn from it. No window is needed here.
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

struct Fields {
    QString date;       // date part of the file information text
    QString size;       // size part, e.g. "10240 Bytes"
    QString lastUpdate; // when the file was last sent
    QString error;      // error text of the last transfer, may hold "#" and "|"
    bool stopped = false;
    int always = 0; // 0 or 1
};

// Splits "date - size|last update|error#stop#always" (the entry summary of the ledger).
Fields SplitSummary(const QString &summary);

// Files named like the ledger, with a single dot before "log" ("report.log"), are not listed.
bool IsHiddenLogFile(const QString &fileName);

// The row's state picture: stopped, changed or never sent (deleted when the file is gone),
// failed, or uploaded; the copy-always variants follow each base picture.
int StateIndex(const Fields &fields, const QString &currentFileInfo, bool fileExists);

// The status bar text for a selected row in the interface language.
QString StatusText(const Fields &fields, int stateIndex);

// "dd.mm.yyyy hh:mm:ss" in the American form "mm/dd/yyyy hh:mm:ss am|pm"; text of another
// form comes back unchanged.
QString AmericanDateTime(const QString &stored);

// Whether the interface speaks English (else German).
bool IsEnglish();

// A stored date as the interface language shows it: American in English, as stored in German.
QString DisplayedDateTime(const QString &stored);

} // namespace LedgerRow
