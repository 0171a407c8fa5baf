/*
 * Loads the entries of a payload and keeps the bytes of each behind a ByteStream. LoadFromFile()
 * opens the file, lets ReadPayloadLayout() find the records, and then either wraps each record in
 * a window on the shared descriptor or copies it into memory or a temporary file. In read-only
 * mode the file stays open, since the windows read from it; after copying it is closed. The
 * windows share one file position, so a reader has to seek in its window before reading. Changes
 * to the list pass checkWritable(), which is why loading and destruction lift the read-only flag
 * first.
 */
#include "setup/extraresmanager.h"

#include "common/inifile.h"
#include "common/paths.h"
#include "setup/payloadformat.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char NoPayloadMessage[] = "File doesn't contain ExtraResources";
const char ReadOnlyMessage[] = "This ExtraResource is ReadOnly";
// Holds an umlaut in UTF-8 and so goes through fromUtf8(); the other two messages are plain ASCII.
const char WindowWriteMessage[] =
    "In einen zum Lesen geöffneten ExtraRessourcen-Stream kann nicht geschrieben werden";

// Reads errno, so it has to be called before another call can overwrite it.
[[noreturn]] void RaiseSystemError()
{
    throw EExtraResError(qt_error_string(errno));
}

// The caller owns the descriptor. O_CLOEXEC keeps it from being inherited by programs started
// later.
int OpenForReading(const QString &fileName)
{
    const int descriptor = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        RaiseSystemError();
    return descriptor;
}

// Reads up to count bytes, retrying interrupted and partial reads; -1 when nothing could be read.
qint64 ReadFully(int descriptor, char *buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = ::read(descriptor, buffer + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        // An error after some bytes have arrived is reported as a short count, not as -1.
        if (got < 0)
            return done > 0 ? done : -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// Repeats short and interrupted writes until count bytes are out. A result below count means
// failure, and copyFrom() treats it so.
qint64 WriteFully(int descriptor, const char *buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t put = ::write(descriptor, buffer + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR)
            continue;
        // A result of 0 also ends the loop, which would otherwise make no progress.
        if (put <= 0)
            return done > 0 ? done : -1;
        done += put;
    }
    return done;
}

qint64 SeekDescriptor(int descriptor, qint64 offset, int origin)
{
    // Indexed by SeekOrigin, so the order has to match the enum's values 0, 1 and 2.
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // A closed SharedPayloadFile has descriptor -1 and is turned away here, which is how its
    // windows come to report -1.
    if (descriptor < 0 || origin < SeekFromBeginning || origin > SeekFromEnd)
        return -1;
    return ::lseek(descriptor, offset, whence[origin]);
}

// canonicalPath() resolves the /proc link, so the result is the folder of the running program and
// not /proc/self.
QString ExecutableFolder()
{
    return WithTrailingSeparator(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

} // namespace

// ---- streams -------------------------------------------------------------------------------

qint64 ByteStream::size()
{
    // Measures by seeking to the end and back, so the stream has to be seekable; on a window this
    // moves the shared position for a moment.
    const qint64 start = position();
    const qint64 end = Seek(0, SeekFromEnd);
    Seek(start, SeekFromBeginning);
    return end;
}

void ByteStream::copyFrom(ByteStream &source)
{
    source.Seek(0, SeekFromBeginning);
    QByteArray block(CopyBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.Read(block.data(), block.size());
        if (got < 0)
            throw EStreamError(QStringLiteral("Stream read error"));
        if (got == 0)
            return;
        // A short write counts as an error, since the rest of the block would be missing from the
        // copy.
        if (Write(block.constData(), got) != got)
            throw EStreamError(QStringLiteral("Stream write error"));
    }
}

MemoryStream::MemoryStream(qint64 capacity)
{
    m_bytes.reserve(capacity);
}

qint64 MemoryStream::Read(char *buffer, qint64 count)
{
    // Seek() may leave the position behind the end; the difference is then negative, is raised to
    // 0, and the read returns 0.
    const qint64 available = std::max<qint64>(0, m_bytes.size() - m_position);
    count = std::clamp<qint64>(count, 0, available);
    if (count > 0)
        std::memcpy(buffer, m_bytes.constData() + m_position, static_cast<size_t>(count));
    m_position += count;
    return count;
}

qint64 MemoryStream::Write(const char *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    // Overwrites what is there and grows by the rest: with 10 bytes held and the position at 8,
    // writing 5 bytes gives a size of 13.
    if (m_position + count > m_bytes.size())
        m_bytes.resize(m_position + count);
    std::memcpy(m_bytes.data() + m_position, buffer, static_cast<size_t>(count));
    m_position += count;
    return count;
}

qint64 MemoryStream::Seek(qint64 offset, int origin)
{
    qint64 target = 0;
    switch (origin) {
    case SeekFromBeginning: target = offset; break;
    case SeekFromCurrent: target = m_position + offset; break;
    case SeekFromEnd: target = m_bytes.size() + offset; break;
    default: return -1;
    }
    // Only the lower bound is enforced: with 10 bytes, an offset of -12 from the end lands on 0,
    // while a position behind the end is accepted.
    m_position = std::max<qint64>(0, target);
    return m_position;
}

FileStream::FileStream(int descriptor) : m_descriptor(descriptor) {}

FileStream::~FileStream()
{
    ::close(m_descriptor);
}

qint64 FileStream::Read(char *buffer, qint64 count)
{
    return ReadFully(m_descriptor, buffer, count);
}

qint64 FileStream::Write(const char *buffer, qint64 count)
{
    return WriteFully(m_descriptor, buffer, count);
}

qint64 FileStream::Seek(qint64 offset, int origin)
{
    return SeekDescriptor(m_descriptor, offset, origin);
}

SharedPayloadFile::~SharedPayloadFile()
{
    close();
}

// Setting -1 makes a second call harmless, such as the destructor's after closeFile(), and tells
// the windows that still hold this object that the file is gone.
void SharedPayloadFile::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// Both bounds are absolute file offsets, the end being the first byte behind the window. The start
// must not exceed the end, as the clamp in Seek() requires.
TReadOnlyStream::TReadOnlyStream(std::shared_ptr<SharedPayloadFile> file, qint64 windowStart,
                                 qint64 windowEnd)
    : m_file(std::move(file)), m_windowStart(windowStart), m_windowEnd(windowEnd)
{
}

qint64 TReadOnlyStream::Read(char *buffer, qint64 count)
{
    const qint64 position = SeekDescriptor(m_file->descriptor, 0, SeekFromCurrent);
    if (position < 0)
        return -1;
    // With a window of 100 to 150 and the position at 140, a request for 20 bytes is cut to 10.
    // Only the upper bound is applied here, so the position has to be in the window already.
    if (position + count > m_windowEnd)
        count = std::max<qint64>(0, m_windowEnd - position);
    return count > 0 ? ReadFully(m_file->descriptor, buffer, count) : 0;
}

qint64 TReadOnlyStream::Write(const char *, qint64)
{
    throw EStreamError(QString::fromUtf8(WindowWriteMessage));
}

// Takes and returns offsets relative to the window, while the shared descriptor works with
// absolute ones.
qint64 TReadOnlyStream::Seek(qint64 offset, int origin)
{
    qint64 target = 0;
    switch (origin) {
    case SeekFromBeginning: target = m_windowStart + offset; break;
    case SeekFromCurrent: {
        const qint64 position = SeekDescriptor(m_file->descriptor, 0, SeekFromCurrent);
        if (position < 0)
            return -1;
        target = position + offset;
        break;
    }
    case SeekFromEnd: target = m_windowEnd + offset; break;
    default: return -1;
    }
    // With a window of 100 to 150, offset 60 from the beginning gives 160, is clamped to 150 and
    // returned as 50. A position left outside by another window is pulled in the same way.
    target = std::clamp(target, m_windowStart, m_windowEnd);
    if (SeekDescriptor(m_file->descriptor, target, SeekFromBeginning) < 0)
        return -1;
    return target - m_windowStart;
}

// ---- entries -------------------------------------------------------------------------------

TExtraResource::TExtraResource(TExtraResources &owner, quint32 id, const QByteArray &name)
    : m_owner(owner)
{
    // The entry is not listed yet, so the setters check id and name against the list's index
    // without changing it; append() enters them later.
    SetId(id);
    SetName(name);
}

// Passing no data and no name closes the stream and deletes the entry's temporary file.
TExtraResource::~TExtraResource()
{
    replaceData(nullptr, QString());
}

void TExtraResource::SetId(quint32 id)
{
    m_owner.checkWritable();
    if (!m_owner.idIsFreeFor(id, this))
        throw EExtraResError(QStringLiteral("Ungültige Resource-ID ") + QString::number(id));
    // The index has to change together with the id. The old id is erased while m_id still holds
    // it; the checks above have passed, so a refused id changes nothing.
    if (m_listed) {
        m_owner.m_ids.erase(m_id);
        m_owner.m_ids.insert(id);
    }
    m_id = id;
}

void TExtraResource::SetName(const QByteArray &name)
{
    m_owner.checkWritable();
    if (!m_owner.nameIsFreeFor(name, this))
        throw EExtraResError(QStringLiteral("Ungültiger Resource-Name ") + IniFile::decode(name));
    if (m_listed) {
        m_owner.m_names.erase(m_name);
        m_owner.m_names.insert(name);
    }
    m_name = name;
}

QString TExtraResource::NameText() const
{
    return IniFile::decode(m_name);
}

// Frees the old data first (closing its temporary file), then deletes that file.
void TExtraResource::replaceData(std::unique_ptr<ByteStream> data, const QString &tempFileName)
{
    m_data = std::move(data);
    // The old file is deleted unless the new data uses the same path; an empty new name, as for
    // memory or a window, deletes it too.
    if (!m_tempFileName.isEmpty() && m_tempFileName != tempFileName)
        QFile::remove(m_tempFileName);
    m_tempFileName = tempFileName;
}

void TExtraResource::fillTempFile(ByteStream &source, const QString &folder)
{
    // The file exists from here on, so each failure below has to remove it.
    const QString path = MakeTempFileName(folder);
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        // Saved first, because removing the file can change errno.
        const int error = errno;
        QFile::remove(path);
        throw EExtraResError(qt_error_string(error));
    }
    auto stream = std::make_unique<FileStream>(descriptor);
    // The entry does not know the new file until replaceData(), so a failed copy has to close and
    // delete it here.
    try {
        stream->copyFrom(source);
    } catch (...) {
        stream.reset();
        QFile::remove(path);
        throw;
    }
    stream->Seek(0, SeekFromBeginning);
    // Comes last because source may be this entry's own current data, as in moveStorage();
    // replaceData() frees that data.
    replaceData(std::move(stream), path);
}

// Reserves the source's size up front, then rewinds the copy so that the first reader starts at 0.
// As in fillTempFile(), the old data is replaced after the copy is complete.
void TExtraResource::fillMemory(ByteStream &source)
{
    auto stream = std::make_unique<MemoryStream>(source.size());
    stream->copyFrom(source);
    stream->Seek(0, SeekFromBeginning);
    replaceData(std::move(stream), QString());
}

// ---- entry list ----------------------------------------------------------------------------

TExtraResources::~TExtraResources()
{
    // Clear() throws on a read-only list, and an exception leaving a destructor would end the
    // program.
    m_readOnly = false;
    Clear();
}

void TExtraResources::checkWritable() const
{
    if (m_readOnly)
        throw EExtraResError(QString::fromLatin1(ReadOnlyMessage));
}

void TExtraResources::Clear()
{
    checkWritable();
    for (auto &entry : m_items)
        entry.reset(); // the first entry is freed first
    m_items.clear();
    m_ids.clear();
    m_names.clear();
}

// Index, m_listed and list are updated together, after the entry has its data. The returned
// reference survives later growth of the vector, because the entry itself lives on the heap.
TExtraResource &TExtraResources::append(std::unique_ptr<TExtraResource> entry)
{
    m_ids.insert(entry->Id());
    m_names.insert(entry->Name());
    entry->m_listed = true;
    m_items.push_back(std::move(entry));
    return *m_items.back();
}

TExtraResource &TExtraResources::Add(ByteStream &source, quint32 id, const QByteArray &name)
{
    checkWritable();
    // Id and name are checked before data is copied. If the copy throws, the entry is discarded
    // and the list stays as it was.
    auto entry = std::make_unique<TExtraResource>(*this, id, name);
    if (m_owner.TempOptions().UseTempFiles())
        entry->fillTempFile(source, m_owner.TempOptions().TempFolder());
    else
        entry->fillMemory(source);
    return append(std::move(entry));
}

// Takes the window over without copying. The list must not be flagged read-only yet, because the
// entry's constructor checks for that; LoadFromFile() sets the flag after its last entry.
TExtraResource &TExtraResources::AddReadOnly(std::unique_ptr<TReadOnlyStream> window, quint32 id,
                                             const QByteArray &name)
{
    auto entry = std::make_unique<TExtraResource>(*this, id, name);
    entry->replaceData(std::move(window), QString());
    return append(std::move(entry));
}

bool TExtraResources::IdIsFree(quint32 id) const
{
    return idIsFreeFor(id, nullptr);
}

bool TExtraResources::NameIsFree(const QByteArray &name) const
{
    return nameIsFreeFor(name, nullptr);
}

// An entry may keep its own id or name; an entry under construction is not listed yet.
bool TExtraResources::idIsFreeFor(quint32 id, const TExtraResource *except) const
{
    return !m_ids.contains(id) || (except && except->m_listed && except->Id() == id);
}

bool TExtraResources::nameIsFreeFor(const QByteArray &name, const TExtraResource *except) const
{
    return !m_names.contains(name) || (except && except->m_listed && except->Name() == name);
}

void TExtraResources::moveStorage(bool useTempFiles)
{
    // Windows are replaced by copies the entries own, so the list becomes writable again.
    m_readOnly = false;
    for (const auto &entry : m_items) {
        if (useTempFiles)
            entry->fillTempFile(entry->Data(), m_owner.TempOptions().TempFolder());
        else
            entry->fillMemory(entry->Data());
    }
}

// ---- options and manager -------------------------------------------------------------------

TTempOptions::TTempOptions(TExtraResManager &owner)
    : m_owner(owner), m_tempFolder(ExecutableFolder())
{
}

// After a read-only load the value is already false, so passing false keeps the windows and
// passing true copies them into temporary files.
void TTempOptions::SetUseTempFiles(bool useTempFiles)
{
    if (useTempFiles == m_useTempFiles)
        return;
    // Runs before the new value is stored, so the option keeps its old value if moving throws.
    m_owner.Resources().moveStorage(useTempFiles);
    m_useTempFiles = useTempFiles;
}

// Both members merely store the reference here, as the manager is still under construction.
TExtraResManager::TExtraResManager() : m_tempOptions(*this), m_resources(*this) {}

TExtraResManager::~TExtraResManager()
{
    m_resources.SetReadOnly(false);
    m_resources.Clear();
    closeFile();
}

// Dropping the pointer would not be enough: windows hold the same shared object and would keep the
// descriptor open.
void TExtraResManager::closeFile()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

bool TExtraResManager::ContainsExtraResources(const QString &fileName, TExtraResInfo *info)
{
    // A local object, so the descriptor is closed on each way out. When there is no payload, info
    // stays untouched.
    SharedPayloadFile file;
    file.descriptor = OpenForReading(fileName);
    PayloadLayout layout;
    if (!ReadPayloadLayout(file.descriptor, layout))
        return false;
    if (info) {
        info->TotalSize = layout.totalSize;
        info->Count = static_cast<quint16>(layout.records.size());
        info->Digest = QString::fromLatin1(layout.digest);
        // The vector belongs to the caller; entries are appended to what it already holds.
        if (info->Directory) {
            for (const PayloadRecord &record : layout.records)
                info->Directory->push_back({record.id, record.name, record.size});
        }
    }
    return true;
}

void TExtraResManager::LoadFromFile(const QString &fileName, bool readOnly)
{
    closeFile();
    auto file = std::make_shared<SharedPayloadFile>();
    file->descriptor = OpenForReading(fileName);
    PayloadLayout layout;
    if (!ReadPayloadLayout(file->descriptor, layout))
        throw EExtraResError(QString::fromLatin1(NoPayloadMessage));
    m_file = file;

    // Clearing and adding both refuse a read-only list, so the flag is lowered here and set again
    // after the loop.
    m_resources.SetReadOnly(false);
    m_resources.Clear();
    // Set directly, since the list is empty and SetUseTempFiles() would have nothing to move.
    if (readOnly)
        m_tempOptions.m_useTempFiles = false;
    for (const PayloadRecord &record : layout.records) {
        // The end is exclusive: data at 1000 with size 24 gives a window of 1000 to 1024, whose
        // last byte is at 1023.
        const qint64 dataEnd = record.dataStart + record.size;
        auto window = std::make_unique<TReadOnlyStream>(m_file, record.dataStart, dataEnd);
        // A read-only entry keeps the window; otherwise Add() copies out of it and it is destroyed
        // with the iteration.
        if (readOnly)
            m_resources.AddReadOnly(std::move(window), record.id, record.name);
        else
            m_resources.Add(*window, record.id, record.name);
    }
    // The shared position ends behind the last entry's data, as after reading record by record;
    // every window seeks before it reads.
    if (readOnly && !layout.records.empty())
        SeekDescriptor(m_file->descriptor, layout.records.back().dataStart + layout.records.back().size,
                       SeekFromBeginning);
    m_resources.SetReadOnly(readOnly);
    // The entries now own copies and no longer need the payload file.
    if (!readOnly)
        closeFile();
}

QString MakeTempFileName(const QString &folder)
{
    QByteArray pattern = QFile::encodeName(WithTrailingSeparator(folder) + QStringLiteral("$ERXXXXXX"));
    // mkstemp() replaces the six X in place, so pattern then holds the real name, and creates the
    // file, which reserves that name until it is reopened.
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        RaiseSystemError();
    ::close(descriptor);
    return QFile::decodeName(pattern);
}
