/*
 * Builds an installer by copying the setup program and appending a payload that ReadPayloadLayout
 * accepts. BuildInstaller gathers the items, with the setup list in front, and works on a partial
 * file that takes the output name only at the end. AppendPayload computes the full size before it
 * touches the file, then streams the body through PayloadOutput, which hashes what it writes, and
 * finally adds the digests. Problems are raised as MessageError through Fail.
 */
#include "setup/payloadwriter.h"

#include "common/messageerror.h"
#include "common/scramble.h"
#include "setup/payloadformat.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <limits>

namespace {

// Everything together (executable and payload) stays addressable by signed 32-bit positions.
constexpr qint64 MaxInstallerSize = std::numeric_limits<qint32>::max();

[[noreturn]] void Fail(const QString &message)
{
    throw MessageError(message);
}

// An empty sourceFile means that the data is in bytes, so an item with neither is a valid entry of
// size 0.
qint64 ItemSize(const PayloadItem &item)
{
    if (item.sourceFile.isEmpty())
        return item.bytes.size();
    const QFileInfo info(item.sourceFile);
    if (!info.isFile())
        Fail(QStringLiteral("%1 cannot be read").arg(item.sourceFile));
    return info.size();
}

// Returns the total that goes into the trailer, frame included. One entry "a.txt" of 100 bytes
// gives 84 + 2 + 9 + 5 + 100 = 200. The limits follow from the format: the entry count has two
// bytes, a name length one.
qint64 CheckedPayloadSize(const std::vector<PayloadItem> &items)
{
    if (items.size() > size_t(MaxEntryCount))
        Fail(QStringLiteral("A payload holds at most %1 entries").arg(MaxEntryCount));
    QSet<QByteArray> names;
    qint64 total = PayloadFrameSize + 2;
    for (const PayloadItem &item : items) {
        if (item.name.size() > MaxNameLength)
            Fail(QStringLiteral("Entry name longer than %1 bytes: %2").arg(MaxNameLength).arg(QString::fromUtf8(item.name)));
        // Names are compared byte by byte, so files with the same name from two folders clash, and
        // so does a file named like the setup list.
        if (names.contains(item.name))
            Fail(QStringLiteral("Entry name used twice: %1").arg(QString::fromUtf8(item.name)));
        names.insert(item.name);
        total += RecordHeaderSize + item.name.size() + ItemSize(item);
    }
    return total;
}

// Whatever goes through put is both written and hashed. The head and trailer must bypass it, since
// the reader hashes only the body between them. The file is held by reference and has to outlive
// this object.
class PayloadOutput {
public:
    explicit PayloadOutput(QFile &file) : m_file(file) {}

    void put(const char *data, qint64 length)
    {
        m_hash.add(data, length);
        if (m_file.write(data, length) != length)
            Fail(QStringLiteral("%1 cannot be written: %2").arg(m_file.fileName(), m_file.errorString()));
    }
    void put(const QByteArray &bytes) { put(bytes.constData(), bytes.size()); }

    void putFile(const QString &path, qint64 expectedSize)
    {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            Fail(QStringLiteral("%1 cannot be read: %2").arg(path, source.errorString()));
        QByteArray block(CopyBlockSize, Qt::Uninitialized);
        qint64 copied = 0;
        // The record header with expectedSize is already written, so no more than that is copied,
        // and a source that ends early is an error.
        while (copied < expectedSize) {
            const qint64 got = source.read(block.data(), std::min(block.size(), expectedSize - copied));
            if (got <= 0)
                break;
            put(block.constData(), got);
            copied += got;
        }
        if (copied != expectedSize)
            Fail(QStringLiteral("%1 changed while it was read").arg(path));
    }

    QByteArray digest() { return m_hash.hexDigest(); }

private:
    QFile &m_file;
    Sha1 m_hash;
};

// A line break inside a value would end its line and start another entry of the list.
void CheckStorable(const QByteArray &value, const QString &key)
{
    if (value.contains('\0') || value.contains('\r') || value.contains('\n')
        || value != value.trimmed())
        Fail(QStringLiteral("The value of %1 cannot be stored in the setup list").arg(key));
}

QByteArray Line(const char *key, const QByteArray &value)
{
    CheckStorable(value, QString::fromLatin1(key));
    // The parentheses are needed: key + '=' would add 61 to the pointer instead of joining text.
    return key + ('=' + value) + "\r\n";
}

// The check in Line sees the scrambled bytes, not the original text.
QByteArray ScrambledLine(const char *key, const QString &value, QByteArrayView scrambleKey)
{
    return Line(key, ScrambleText(value.toUtf8(), Scramble, scrambleKey));
}

// SetupList::IsSet compares with exactly "True", so the spelling must stay.
QByteArray BoolText(bool value)
{
    return value ? "True" : "False";
}

} // namespace

// A failure part way leaves the file extended but incomplete; BuildInstaller therefore passes a
// copy that it can delete.
void AppendPayload(const QString &fileName, const std::vector<PayloadItem> &items)
{
    const qint64 payloadSize = CheckedPayloadSize(items);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        Fail(QStringLiteral("%1 cannot be written: %2").arg(fileName, file.errorString()));
    const qint64 payloadStart = file.size();
    // The limit on the whole file also means that sizes within it fit the 32-bit fields they are
    // cast to below.
    if (payloadStart + payloadSize > MaxInstallerSize)
        Fail(QStringLiteral("%1 would grow beyond 2 GiB").arg(fileName));
    // The file opens at position 0, where writing would overwrite the setup program.
    file.seek(payloadStart);

    PayloadOutput output(file);
    // The digest is known only after the body is written, so its place is held by 40 zeros until
    // the end.
    const QByteArray placeholder(DigestLength, '0');
    file.write(placeholder);
    QByteArray count;
    PutUInt16(count, static_cast<quint16>(items.size()));
    output.put(count);
    quint32 id = 0;
    for (const PayloadItem &item : items) {
        const qint64 size = ItemSize(item);
        QByteArray header;
        PutUInt32(header, static_cast<quint32>(size));
        PutUInt32(header, id++);
        // A length above 127 may turn negative as char, but the byte is the same: 200 is stored as
        // C8 and read back through uchar as 200.
        header.append(char(item.name.size()));
        output.put(header + item.name);
        if (item.sourceFile.isEmpty())
            output.put(item.bytes);
        else
            output.putFile(item.sourceFile, size);
    }
    const QByteArray digest = output.digest();
    QByteArray trailer = digest;
    PutUInt32(trailer, static_cast<quint32>(payloadSize));
    // The trailer goes at the current end of the file; then the position returns to payloadStart
    // to replace the placeholder.
    if (file.write(trailer) != trailer.size() || !file.seek(payloadStart)
        || file.write(digest) != digest.size())
        Fail(QStringLiteral("%1 cannot be written: %2").arg(fileName, file.errorString()));
}

QByteArray SetupListText(const SetupListSettings &settings, QByteArrayView key)
{
    QByteArray text = "[Global]\r\n";
    text += ScrambledLine("Path", settings.path, key);
    text += ScrambledLine("Title", settings.title, key);
    text += Line("Info", settings.info.toUtf8());
    text += Line("Compressed", BoolText(settings.compressed));
    text += Line("AutoStart", settings.autoStart.toUtf8());
    text += Line("Locked", BoolText(settings.locked));
    text += Line("BuilderVersion", settings.builderVersion.toUtf8());
    text += "\r\n[Files]\r\n";
    for (qsizetype i = 0; i < settings.files.size(); ++i) {
        // Number 12 gives "File0012". From 10000 on the key simply grows to five digits.
        const QByteArray name = "File" + QByteArray::number(i).rightJustified(4, '0');
        text += Line(name.constData(), settings.files[i].toUtf8());
    }
    return text;
}

void BuildInstaller(const QString &setupProgram, const QString &output,
                    SetupListSettings settings, const QStringList &files, QByteArrayView key)
{
    // Slot 0 is kept for the setup list, which can only be written once the loop has collected the
    // file paths. It must stay first because InstallEntries skips entry 0.
    std::vector<PayloadItem> items(1);
    settings.files.clear();
    for (const QString &file : files) {
        const QFileInfo info(file);
        settings.files << info.absoluteFilePath();
        items.push_back({info.fileName().toUtf8(), {}, info.absoluteFilePath()});
    }
    items.front() = {SetupListName, SetupListText(settings, key), {}};

    const QString partial = output + QStringLiteral(".partial");
    // QFile::copy does not overwrite, so a leftover partial file has to go first.
    QFile::remove(partial);
    if (!QFile::copy(setupProgram, partial))
        Fail(QStringLiteral("%1 cannot be copied to %2").arg(setupProgram, partial));
    try {
        AppendPayload(partial, items);
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    QFile::setPermissions(partial, QFile::permissions(setupProgram) | QFile::ExeOwner);
    // QFile::rename does not replace an existing file either. Removing the old output only now
    // keeps it intact if anything before this fails.
    QFile::remove(output);
    if (!QFile::rename(partial, output))
        Fail(QStringLiteral("%1 cannot be written").arg(output));
}
