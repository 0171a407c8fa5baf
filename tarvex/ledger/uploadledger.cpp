/*
 * Decides from a ledger file in the file's own folder whether a job sends that file, and records
 * how the sending ended. CheckUpload compares the present date and size with the recorded text
 * and, when the file is due, stores it as unconfirmed before the transfer; LogUploadResult
 * afterwards clears that mark or replaces it with the error. The same entry can carry the name of
 * a temporary file left on the server, which the partial-upload functions set, look up and drop.
 * Edits are made to an Entry in memory and are lost without store().
 */
#include "ledger/uploadledger.h"

#include "common/inifile.h"
#include "common/localfile.h"
#include "common/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace UploadLedger {

namespace {

const QString FileInfoKey = QStringLiteral("FileInfo");
const QString LastUpdateKey = QStringLiteral("LastUpdate");
const QString ErrorKey = QStringLiteral("Error");
const QString StopKey = QStringLiteral("Stop");
const QString AlwaysKey = QStringLiteral("Always");
const QString PartFileKey = QStringLiteral("PartFile");
const QString PartSourceKey = QStringLiteral("PartSource");
const QString FlagSet = QStringLiteral("1");

// The size a file that cannot be opened is recorded with: the largest 32-bit value.
constexpr quint32 UnreadableSize = 0xFFFFFFFFu;
constexpr qsizetype MaxErrorLength = 512;
// A rewrite's temporary file unchanged for this long was left by a crash.
constexpr time_t StaleTemporaryFileSeconds = 3600;

QString &LedgerFileNameOverride()
{
    static QString name;
    return name;
}

// Gives the 19 characters of "DD.MM.YYYY HH:MM:SS". File dates in this form are compared as text
// with what ledgers hold, so another format would make files recorded with a date look changed.
QString LocalTimeText(time_t time)
{
    struct tm local {};
    localtime_r(&time, &local);
    char text[32];
    const size_t length = strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return QString::fromLatin1(text, qsizetype(length));
}

// The MS-DOS file time keeps even seconds only.
time_t DosTime(time_t time)
{
    // The inner sum makes the remainder 0 or 1 for negative times too, so odd seconds go down: 7
    // gives 7 - 1 = 6, and -3 gives -3 - 1 = -4.
    return time - (time % 2 + 2) % 2;
}

// LedgerEntry splits this text at the same " - ". With an empty date the separator still comes
// first, as in " - 4294967295 Bytes".
QString InfoText(const QString &date, quint32 size)
{
    return date + QStringLiteral(" - ") + QString::number(size) + QStringLiteral(" Bytes");
}

QString Now()
{
    return LocalTimeText(::time(nullptr));
}

// The order in which an entry's keys are written. A write cut short keeps the first lines of
// a section, so what keeps a file from counting as sent comes before what says it was sent.
int KeyRank(const QString &key)
{
    const QString order[] = {StopKey, AlwaysKey, ErrorKey, FileInfoKey, LastUpdateKey};
    for (int rank = 0; rank < int(std::size(order)); ++rank) {
        if (key.compare(order[rank], Qt::CaseInsensitive) == 0)
            return rank;
    }
    // Other keys, PartFile and PartSource among them, share rank 5; the stable sort in store()
    // keeps them in the order they had.
    return int(std::size(order));
}

// One ledger entry, read with a single access to the file and written back as a whole.
class Entry {
public:
    Entry(const IniFile &ledger, const QByteArray &section) : m_entries(ledger.sectionEntries(section)) {}

    // Keeps a missing key apart from an empty value: an empty FileInfo records a file that was
    // gone, while no FileInfo means the file was never decided on.
    std::optional<QString> value(const QString &key) const
    {
        const auto found = find(key);
        return found == m_entries.cend() ? std::nullopt : std::optional<QString>(found->second);
    }
    QString text(const QString &key) const { return value(key).value_or(QString()); }
    bool flag(const QString &key) const
    {
        const std::optional<QString> found = value(key);
        return found && IniFile::parseInteger(found->toUtf8(), 0) != 0;
    }
    // Changes the first match, the one value() reads, so a repeated key still gives the new value.
    // remove() takes out the repeats too, or the next one would show through.
    void set(const QString &key, const QString &value)
    {
        const auto found = find(key);
        if (found == m_entries.cend())
            m_entries.append({key, value});
        else
            m_entries[found - m_entries.cbegin()].second = value;
    }
    void remove(const QString &key)
    {
        m_entries.removeIf([&key](const auto &entry) { return entry.first.compare(key, Qt::CaseInsensitive) == 0; });
    }
    void applyFlag(const QString &key, FlagChange change)
    {
        if (change == FlagChange::Set)
            set(key, FlagSet);
        else if (change == FlagChange::Clear)
            remove(key);
    }
    // Writes the entry as one section appended to the ledger; nothing when it is unchanged.
    void store(IniFile &ledger, const QByteArray &section) const
    {
        IniFile::Entries ordered = m_entries;
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
            return KeyRank(a.first) < KeyRank(b.first);
        });
        ledger.replaceSection(section, ordered);
    }

private:
    IniFile::Entries::const_iterator find(const QString &key) const
    {
        return std::find_if(m_entries.cbegin(), m_entries.cend(), [&key](const auto &entry) {
            return entry.first.compare(key, Qt::CaseInsensitive) == 0;
        });
    }

    IniFile::Entries m_entries;
};

// Removes a temporary file of a ledger rewrite that a crash left behind: one unchanged for an
// hour and open for writing by nobody. A rewrite under way keeps its file.
void RemoveStaleTemporaryFile(const QByteArray &path)
{
    // O_NONBLOCK keeps the open from hanging on a pipe of that name, and O_NOFOLLOW makes it fail
    // on a symbolic link, which is then left alone.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    // The tests go through the open descriptor, so they concern one and the same file. An age of
    // 3599 seconds keeps it, 3600 lets it go.
    const bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                       && ::time(nullptr) - info.st_mtim.tv_sec >= StaleTemporaryFileSeconds && !HeldByWriter(fd);
    ::close(fd);
    if (stale)
        ::unlink(path.constData());
}

IniFile LedgerOf(const QByteArray &filePath)
{
    return IniFile(LedgerPathFor(filePath), LedgerRules());
}

// An entry without file information has never been decided on: the file's present
// information stands in, and its other values do not count.
LedgerEntry TypedEntry(const Entry &entry, const QByteArray &filePath)
{
    LedgerEntry typed;
    if (entry.value(FileInfoKey)) {
        typed.fileInfo = entry.text(FileInfoKey);
        typed.lastUpdate = entry.text(LastUpdateKey);
        typed.error = entry.text(ErrorKey);
    } else {
        typed.fileInfo = GetFileInfo(filePath);
    }
    // The flags count even without FileInfo, since CheckFile can leave an entry that holds nothing
    // but Stop.
    typed.stop = entry.flag(StopKey);
    typed.always = entry.flag(AlwaysKey);
    return typed;
}

// "size modified changed inode device", the times in nanoseconds.
QString IdentityText(const FileIdentity &identity)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(identity.size)
        .arg(identity.modifiedNs)
        .arg(identity.changedNs)
        .arg(identity.inode)
        .arg(identity.device);
}

std::optional<FileIdentity> IdentityFromText(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,19}) (-?[0-9]{1,19}) (-?[0-9]{1,19}) ([0-9]{1,20}) ([0-9]{1,20})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok[5] = {};
    FileIdentity identity{match.captured(1).toLongLong(&ok[0]), match.captured(2).toLongLong(&ok[1]),
                          match.captured(3).toLongLong(&ok[2]), match.captured(4).toULongLong(&ok[3]),
                          match.captured(5).toULongLong(&ok[4])};
    // The pattern alone does not keep numbers in range: 9999999999999999999 has 19 digits and
    // matches, but is too large for a signed 64-bit value, so its conversion fails here.
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool parsed) { return parsed; }))
        return std::nullopt;
    return identity;
}

void SetPartialUpload(Entry &entry, const std::optional<PartialUpload> &part)
{
    if (!part) {
        entry.remove(PartFileKey);
        entry.remove(PartSourceKey);
        return;
    }
    entry.set(PartFileKey, QString::fromUtf8(part->tempName));
    entry.set(PartSourceKey, IdentityText(part->source));
}

std::optional<PartialUpload> PartialUploadIn(const Entry &entry)
{
    const QString name = entry.text(PartFileKey);
    const std::optional<FileIdentity> source = IdentityFromText(entry.text(PartSourceKey));
    // An unreadable source drops the name too: without it nothing tells whether the local file is
    // still the one the leftover was made from.
    if (name.isEmpty() || !source)
        return std::nullopt;
    return PartialUpload{name.toUtf8(), *source};
}

// Always outweighs Stop, and Stop outweighs a change of the file or an old error. After that a
// file is due when its text differs from the record or an error still stands. A missing FileInfo
// differs from any text, even an empty one, so a file without a record is due.
bool UploadDecided(const Entry &entry, const QString &fileInfo)
{
    if (entry.flag(AlwaysKey))
        return true;
    if (entry.flag(StopKey))
        return false;
    if (entry.value(FileInfoKey) != fileInfo)
        return true;
    return !entry.text(ErrorKey).isEmpty();
}

} // namespace

QString LedgerFileName()
{
    const QString &name = LedgerFileNameOverride();
    if (!name.isEmpty())
        return name;
    return BaseName(QFileInfo(QCoreApplication::applicationFilePath()).fileName()) + QStringLiteral("log");
}

void SetLedgerFileName(const QString &fileName)
{
    LedgerFileNameOverride() = fileName;
}

IniRules LedgerRules()
{
    return IniRules{Qt::CaseSensitive, true};
}

QByteArray EntryName(const QByteArray &fileName)
{
    QByteArray name = fileName;
    // Just the first bracket of each kind is replaced: "a[1][2].txt" becomes "a!1![2].txt". A
    // section looked up by the plain file name would miss such an entry.
    const qsizetype open = name.indexOf('[');
    if (open >= 0)
        name[open] = '!';
    const qsizetype close = name.indexOf(']');
    if (close >= 0)
        name[close] = '!';
    return name;
}

QByteArray LedgerPathFor(const QByteArray &filePath)
{
    return FolderOf(filePath) + QFile::encodeName(LedgerFileName());
}

QByteArray SectionName(const QString &jobName, const QByteArray &filePath)
{
    return jobName.toUtf8() + " - " + EntryName(FileNameOf(filePath));
}

bool IsLedgerFile(const QByteArray &filePath)
{
    return EntryName(FileNameOf(filePath)) == QFile::encodeName(LedgerFileName());
}

bool IsLedgerTemporaryFile(const QByteArray &filePath)
{
    return IniFile::isTemporaryFileName(FileNameOf(filePath), QFile::encodeName(LedgerFileName()));
}

QString UnconfirmedUploadText()
{
    return QStringLiteral("upload not confirmed by the server");
}

QString StoredErrorText(const QString &error)
{
    const QString trimmed = error.trimmed();
    // Without a line break indexOf() gives -1, and left(-1) returns the whole text.
    QString line = trimmed.left(trimmed.indexOf(QRegularExpression(QStringLiteral("[\r\n]"))));
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return line.left(MaxErrorLength).trimmed();
}

// A missing file, or something other than a regular file such as a folder, gives an empty text. A
// file that cannot be opened or that a writer holds gives the largest size and no date; its text
// differs once it can be read, so UploadDecided then sees a change.
QString GetFileInfo(const QByteArray &path)
{
    struct stat info {};
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const bool exists = ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
        return exists ? InfoText(QString(), UnreadableSize) : QString();
    }
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool held = regular && HeldByWriter(fd);
    ::close(fd);
    if (!regular)
        return {};
    if (held)
        return InfoText(QString(), UnreadableSize);
    // The size is kept modulo 2^32: 5368709120 bytes are recorded as 1073741824.
    return InfoText(LocalTimeText(DosTime(info.st_mtim.tv_sec)), quint32(info.st_size));
}

// Returns true when the file is to be left out and false when it is to be sent. Unless the ledger
// is bypassed, false also means that the entry has been rewritten.
bool CheckUpload(const QByteArray &filePath, const QString &jobName, LedgerUse use)
{
    // Stands before the Bypassed test, so a rewrite's temporary file is left out, and a stale one
    // removed, in runs without the ledger too.
    if (IsLedgerTemporaryFile(filePath)) {
        RemoveStaleTemporaryFile(filePath);
        return true;
    }
    if (use == LedgerUse::Bypassed)
        return false;
    if (IsLedgerFile(filePath))
        return true;
    IniFile ledger = LedgerOf(filePath);
    const QByteArray section = SectionName(jobName, filePath);
    // Taken before the transfer: if the file's date or size changes while it is being sent, the
    // next run sees another text and sends it again.
    const QString fileInfo = GetFileInfo(filePath);
    Entry entry(ledger, section);
    if (!UploadDecided(entry, fileInfo))
        return true;
    // A file that is gone has nothing to confirm: its empty fingerprint is recorded as it is.
    if (fileInfo.isEmpty())
        entry.remove(ErrorKey);
    else
        entry.set(ErrorKey, UnconfirmedUploadText());
    // Stored before anything is sent. If the run dies on the way, the unconfirmed text stays as
    // the error and the next check finds the file due again.
    entry.set(FileInfoKey, fileInfo);
    entry.set(LastUpdateKey, Now());
    entry.store(ledger, section);
    return false;
}

void LogUploadResult(const QByteArray &filePath, const QString &jobName, const QString &error,
                     LedgerUse use, bool tempFileLeft)
{
    if (use == LedgerUse::Bypassed || IsLedgerFile(filePath))
        return;
    IniFile ledger = LedgerOf(filePath);
    const QByteArray section = SectionName(jobName, filePath);
    Entry entry(ledger, section);
    if (error.isEmpty())
        entry.remove(ErrorKey);
    else
        entry.set(ErrorKey, StoredErrorText(error));
    // A delivered file has nothing left to resume; after a failure the remembered part stays as
    // long as its temporary file is still on the server.
    if (error.isEmpty() || !tempFileLeft)
        SetPartialUpload(entry, std::nullopt);
    entry.store(ledger, section);
}

void RememberPartialUpload(const QByteArray &filePath, const QString &jobName, const PartialUpload &part,
                           LedgerUse use)
{
    if (use == LedgerUse::Bypassed || IsLedgerFile(filePath))
        return;
    IniFile ledger = LedgerOf(filePath);
    const QByteArray section = SectionName(jobName, filePath);
    Entry entry(ledger, section);
    SetPartialUpload(entry, part);
    entry.store(ledger, section);
}

std::optional<PartialUpload> PartialUploadOf(const QByteArray &filePath, const QString &jobName, LedgerUse use)
{
    if (use == LedgerUse::Bypassed || IsLedgerFile(filePath))
        return std::nullopt;
    return PartialUploadIn(Entry(LedgerOf(filePath), SectionName(jobName, filePath)));
}

QList<RememberedPart> PartialUploadsIn(const QByteArray &folder, const QString &jobName, LedgerUse use)
{
    QList<RememberedPart> parts;
    if (use == LedgerUse::Bypassed)
        return parts;
    const IniFile ledger = LedgerOf(folder);
    const QByteArray jobPrefix = SectionName(jobName, QByteArray());
    for (const QByteArray &section : ledger.sectionNameBytes()) {
        if (!section.startsWith(jobPrefix))
            continue;
        // The name returned is the one EntryName made, with "!" for the first brackets, so a real
        // file name must pass through EntryName before it is compared.
        if (const std::optional<PartialUpload> part = PartialUploadIn(Entry(ledger, section)))
            parts.append(RememberedPart{section.mid(jobPrefix.size()), *part});
    }
    return parts;
}

void ForgetPartialUpload(const QByteArray &filePath, const QString &jobName, const QByteArray &tempName, LedgerUse use)
{
    if (use == LedgerUse::Bypassed || IsLedgerFile(filePath))
        return;
    IniFile ledger = LedgerOf(filePath);
    const QByteArray section = SectionName(jobName, filePath);
    Entry entry(ledger, section);
    // Another upload may have remembered a different temporary file since; that one stays.
    if (entry.text(PartFileKey).toUtf8() != tempName)
        return;
    SetPartialUpload(entry, std::nullopt);
    entry.store(ledger, section);
}

void CompactLedger(const QByteArray &ledgerPath)
{
    IniFile(ledgerPath, LedgerRules()).compact();
}

LedgerEntry CheckFile(const QString &jobName, const QByteArray &filePath, EntryChange change)
{
    if (IsLedgerFile(filePath))
        return {};
    IniFile ledger = LedgerOf(filePath);
    const QByteArray section = SectionName(jobName, filePath);
    Entry entry(ledger, section);
    // The flags are applied before a removal, so a stop flag set in the same change survives it
    // and one cleared in the same change does not.
    entry.applyFlag(StopKey, change.stop);
    entry.applyFlag(AlwaysKey, change.always);
    if (change.remove) {
        // The entry in memory outlives the erased section, so Stop can still be read from it: a
        // section with Stop, Always and Error shrinks to Stop=1 alone.
        ledger.eraseSection(section);
        if (entry.flag(StopKey))
            ledger.replaceSection(section, {{StopKey, FlagSet}});
        return {};
    }
    if (change.stop != FlagChange::Keep || change.always != FlagChange::Keep)
        entry.store(ledger, section);
    return TypedEntry(entry, filePath);
}

} // namespace UploadLedger
