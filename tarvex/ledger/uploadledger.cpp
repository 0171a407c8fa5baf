#include "uploadledger.h"

#include "inifile.h"
#include "localfile.h"
#include "paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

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
const QString FlagSet = QStringLiteral("1");

// The size a file that cannot be opened is recorded with: the largest 32-bit value.
constexpr quint32 UnreadableSize = 0xFFFFFFFFu;

QString &LedgerFileNameOverride()
{
    static QString name;
    return name;
}

bool &DebugSwitchState()
{
    static bool on = false;
    return on;
}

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
    return time - (time % 2 + 2) % 2;
}

QString InfoText(const QString &date, quint32 size)
{
    return date + QStringLiteral(" - ") + QString::number(size) + QStringLiteral(" Bytes");
}

QString FlagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Applies a flag mode to one key and gives the flag as it stands afterwards.
bool ApplyFlag(IniFile &ledger, const QString &section, const QString &key, int mode)
{
    switch (mode) {
    case SetFlag:
        ledger.writeString(section, key, FlagSet);
        return true;
    case ClearFlag:
        ledger.deleteKey(section, key);
        return false;
    default:
        return ledger.readBool(section, key, false);
    }
}

// The keys of one ledger entry, read with a single access to the file.
class Entry {
public:
    Entry(const IniFile &ledger, const QString &section) : m_entries(ledger.sectionEntries(section)) {}

    std::optional<QString> value(const QString &key) const
    {
        for (const auto &[name, value] : m_entries) {
            if (name.compare(key, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }
    QString text(const QString &key) const { return value(key).value_or(QString()); }
    bool flag(const QString &key) const
    {
        const std::optional<QString> found = value(key);
        return found && IniFile::parseInteger(found->toUtf8(), 0) != 0;
    }

private:
    QList<std::pair<QString, QString>> m_entries;
};

QString EntrySummary(const Entry &entry, const QString &filePath)
{
    if (entry.value(FileInfoKey))
        return entry.text(FileInfoKey) + u'|' + entry.text(LastUpdateKey) + u'|' + entry.text(ErrorKey);
    return GetFileInfo(filePath) + QStringLiteral("|");
}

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

bool DebugSwitchFromArguments(const QStringList &arguments)
{
    return !arguments.isEmpty() && arguments.first().compare(u"debug", Qt::CaseInsensitive) == 0;
}

void SetDebugSwitch(bool on)
{
    DebugSwitchState() = on;
}

bool DebugSwitch()
{
    return DebugSwitchState();
}

QString EntryName(const QString &fileName)
{
    QString name = fileName;
    const qsizetype open = name.indexOf(u'[');
    if (open >= 0)
        name[open] = u'!';
    const qsizetype close = name.indexOf(u']');
    if (close >= 0)
        name[close] = u'!';
    return name;
}

QString LedgerPathFor(const QString &filePath)
{
    return FolderOf(filePath) + LedgerFileName();
}

QString SectionName(const QString &jobName, const QString &filePath)
{
    return jobName + QStringLiteral(" - ") + EntryName(FileNameOf(filePath));
}

bool IsLedgerFile(const QString &filePath)
{
    return EntryName(FileNameOf(filePath)) == LedgerFileName();
}

QString GetFileInfo(const QString &filePath)
{
    const QByteArray path = QFile::encodeName(filePath);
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
    return InfoText(LocalTimeText(DosTime(info.st_mtim.tv_sec)), quint32(info.st_size));
}

bool CheckUpload(const QString &filePath, const QString &jobName)
{
    if (DebugSwitch())
        return false;
    if (IsLedgerFile(filePath))
        return true;
    IniFile ledger(LedgerPathFor(filePath));
    const QString section = SectionName(jobName, filePath);
    const QString fileInfo = GetFileInfo(filePath);
    if (!UploadDecided(Entry(ledger, section), fileInfo))
        return true;
    ledger.writeString(section, FileInfoKey, fileInfo);
    ledger.writeString(section, LastUpdateKey, LocalTimeText(::time(nullptr)));
    return false;
}

void LogUploadResult(const QString &filePath, const QString &jobName, const QString &error)
{
    if (DebugSwitch() || IsLedgerFile(filePath))
        return;
    IniFile ledger(LedgerPathFor(filePath));
    const QString section = SectionName(jobName, filePath);
    if (error.isEmpty())
        ledger.deleteKey(section, ErrorKey);
    else
        ledger.writeString(section, ErrorKey, error);
}

QString CheckFile(const QString &jobName, const QString &filePath, bool remove, int stopMode,
                  int alwaysMode)
{
    QString summary = QStringLiteral("#");
    if (!IsLedgerFile(filePath)) {
        IniFile ledger(LedgerPathFor(filePath));
        const QString section = SectionName(jobName, filePath);
        const bool stop = ApplyFlag(ledger, section, StopKey, stopMode);
        const bool always = ApplyFlag(ledger, section, AlwaysKey, alwaysMode);
        if (remove) {
            const bool keepStopped = ledger.readBool(section, StopKey, false);
            ledger.eraseSection(section);
            if (keepStopped)
                ledger.writeString(section, StopKey, FlagSet);
        } else {
            summary = EntrySummary(Entry(ledger, section), filePath) + u'#' + FlagText(stop) + u'#'
                      + FlagText(always);
        }
    }
    if (!summary.contains(QStringLiteral(" - ")))
        summary.prepend(QStringLiteral(" - "));
    return summary;
}

} // namespace UploadLedger
