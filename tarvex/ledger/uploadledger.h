#pragma once

#include "common/inifile.h"
#include "ledger/ledgerentry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The upload ledger: one INI file per local folder ("tarvex.log" beside the files) remembering,
// per job and file, what was last sent, when, and whether it failed. File paths are the file
// system's bytes, never decoded on the way; entry names compare exactly, as file names do.
// Each change of an entry appends the whole entry as a new section, and the last section of a
// name is the one that counts. An upload counts as done only once LogUploadResult has confirmed
// it: until then the entry carries an Error, so an interrupted run sends the file again.
// Write failures (an unreadable ledger among them) raise MessageError naming the ledger file.
namespace UploadLedger {

// The ledger's file name by the base-name rule ("tarvex" -> "tarvex.log"). Tests may set it.
QString LedgerFileName();
void SetLedgerFileName(const QString &fileName);

// How a run treats the ledger. Bypassed is the debug switch ("tarvex debug"): every file, the
// ledger itself included, is sent at every run, and the ledger is neither read nor written.
enum class LedgerUse { Kept, Bypassed };

// How ledger files are read and written: exact section names, the last section of a name wins.
IniRules LedgerRules();

QByteArray EntryName(const QByteArray &fileName); // first "[" and first "]" become "!"
QByteArray LedgerPathFor(const QByteArray &filePath);
QByteArray SectionName(const QString &jobName, const QByteArray &filePath);
bool IsLedgerFile(const QByteArray &filePath);
// A temporary file of a ledger rewrite (".tarvex.log.<random>"): never sent, also not under the
// debug switch; CheckUpload removes one that a crash left behind.
bool IsLedgerTemporaryFile(const QByteArray &filePath);

// The Error an entry carries from the decision to upload until the upload is confirmed.
QString UnconfirmedUploadText();
// An error text as the ledger keeps it: its first line, control characters replaced by blanks,
// at most 512 characters.
QString StoredErrorText(const QString &error);

QString GetFileInfo(const QByteArray &filePath);
// True: skip the file now.
bool CheckUpload(const QByteArray &filePath, const QString &jobName, LedgerUse use = LedgerUse::Kept);
// tempFileLeft: the failed upload left the temporary file the entry remembers on the server,
// for a later attempt to take up; otherwise (and after a success) the entry forgets it.
void LogUploadResult(const QByteArray &filePath, const QString &jobName, const QString &error,
                     LedgerUse use = LedgerUse::Kept, bool tempFileLeft = false);
// An upload's data begin to land in a temporary file: the entry remembers it (keys PartFile and
// PartSource, absent in entries without one) until LogUploadResult.
void RememberPartialUpload(const QByteArray &filePath, const QString &jobName, const PartialUpload &part,
                           LedgerUse use = LedgerUse::Kept);
// What the entry remembers of a cut-off upload; nothing when it remembers none or what it holds
// is malformed. The name is outside input: callers check it before they send it anywhere.
std::optional<PartialUpload> PartialUploadOf(const QByteArray &filePath, const QString &jobName,
                                             LedgerUse use = LedgerUse::Kept);
// A temporary file an entry remembers, and the entry's name (EntryName of the file's name).
struct RememberedPart {
    QByteArray entryName;
    PartialUpload part;
};
// The job's entries in the ledger of a local folder (its path with the separator) that remember
// a temporary file, in the ledger's order. The names are outside input, as with PartialUploadOf.
QList<RememberedPart> PartialUploadsIn(const QByteArray &folder, const QString &jobName,
                                       LedgerUse use = LedgerUse::Kept);
// The temporary file is gone from the server: the entry forgets it, when it still remembers
// that one (an upload may have begun another since).
void ForgetPartialUpload(const QByteArray &filePath, const QString &jobName, const QByteArray &tempName,
                         LedgerUse use = LedgerUse::Kept);
// Rewrites a ledger once with only the last section of each name (nothing when it has no other).
// A run calls it at its end for each ledger it wrote, so a ledger at rest has one section a name.
void CompactLedger(const QByteArray &ledgerPath);
// Applies a change to the file's entry (none by default) and gives the entry as it stands
// afterwards; a removed entry, and the ledger file itself, give an empty one.
LedgerEntry CheckFile(const QString &jobName, const QByteArray &filePath, EntryChange change = {});

} // namespace UploadLedger
