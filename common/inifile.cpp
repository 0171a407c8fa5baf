#include "inifile.h"

#include "messageerror.h"

#include <QCache>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr qsizetype MaxValueLength = 2047;
constexpr int CachedDocuments = 32;

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    bool sameAs(const FileIdentity &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode
               && size == other.size && modified.tv_sec == other.modified.tv_sec
               && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileIdentity IdentityOf(const struct stat &info)
{
    FileIdentity identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.mode = info.st_mode & 07777;
    identity.owner = info.st_uid;
    identity.group = info.st_gid;
    return identity;
}

FileIdentity StatFile(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return IdentityOf(info);
}

bool IsAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Names are compared by their case-folded form; plain ASCII names need no decoding.
QByteArray FoldName(QByteArrayView name)
{
    if (IsAscii(name))
        return name.toByteArray().toLower();
    return IniFile::decode(name.toByteArray()).toCaseFolded().toUtf8();
}

bool NameMatches(const QByteArray &name, const QByteArray &folded)
{
    if (IsAscii(name))
        return qstrnicmp(name.constData(), name.size(), folded.constData(), folded.size()) == 0;
    return FoldName(name) == folded;
}

// The file may hold no line breaks in names or values: CR and LF become blanks.
QByteArray WithoutLineBreaks(QByteArray text)
{
    return text.replace('\r', ' ').replace('\n', ' ');
}

QByteArray Encode(const QString &text)
{
    return WithoutLineBreaks(text.toUtf8());
}

QString DecodeWindows1252(const QByteArray &bytes)
{
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        text[i] = QChar(c >= 0x80 && c < 0xA0 ? high[c - 0x80] : char16_t(c));
    }
    return text;
}

} // namespace

// One line of the file: an entry (name and value) or any other line (kept as its text in name).
struct IniLine {
    QByteArray name;
    QByteArray value;
    bool entry = false;
};

struct IniSection {
    QByteArray name;
    std::vector<IniLine> lines;

    qsizetype entryCount() const
    {
        return std::count_if(lines.begin(), lines.end(), [](const IniLine &l) { return l.entry; });
    }
    const IniLine *find(const QByteArray &foldedKey) const
    {
        for (const IniLine &line : lines) {
            if (line.entry && NameMatches(line.name, foldedKey))
                return &line;
        }
        return nullptr;
    }
};

struct IniDocument {
    std::vector<IniLine> preamble; // lines before the first section header
    std::vector<IniSection> sections;
    QHash<QByteArray, qsizetype> index; // folded name -> first section of that name
    bool endsWithNewline = true;
    FileIdentity identity;

    const IniSection *section(const QString &name) const
    {
        const auto found = index.constFind(FoldName(Encode(name)));
        return found == index.cend() ? nullptr : &sections[*found];
    }
    IniSection *section(const QString &name)
    {
        return const_cast<IniSection *>(std::as_const(*this).section(name));
    }
    const IniLine *entry(const QString &sectionName, const QString &key) const
    {
        const IniSection *found = section(sectionName);
        return found ? found->find(FoldName(Encode(key))) : nullptr;
    }
    void addSection(const QByteArray &name)
    {
        index.insert(FoldName(name), qsizetype(sections.size()));
        sections.push_back(IniSection{name, {}});
    }
    void reindex()
    {
        index.clear();
        for (qsizetype i = qsizetype(sections.size()) - 1; i >= 0; --i)
            index.insert(FoldName(sections[i].name), i);
    }

    static std::shared_ptr<IniDocument> parse(const QByteArray &text);
    QByteArray serialize() const;
};

std::shared_ptr<IniDocument> IniDocument::parse(const QByteArray &text)
{
    auto document = std::make_shared<IniDocument>();
    document->endsWithNewline = text.isEmpty() || text.endsWith('\n');
    std::vector<IniLine> *target = &document->preamble;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.sliced(start, end - start).trimmed();
        start = end + 1;
        if (line.startsWith('[')) {
            qsizetype close = line.indexOf(']');
            if (close < 0)
                close = line.size();
            document->sections.push_back(IniSection{line.sliced(1, close - 1).trimmed(), {}});
            target = &document->sections.back().lines;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && !line.startsWith(';'))
            target->push_back(IniLine{line.left(equals).trimmed(), line.mid(equals + 1).trimmed(), true});
        else
            target->push_back(IniLine{line, {}, false});
    }
    document->reindex();
    return document;
}

QByteArray IniDocument::serialize() const
{
    qsizetype size = 0;
    const auto measure = [&size](const std::vector<IniLine> &lines) {
        for (const IniLine &line : lines)
            size += line.name.size() + line.value.size() + 2;
    };
    measure(preamble);
    for (const IniSection &section : sections) {
        size += section.name.size() + 3;
        measure(section.lines);
    }
    // Copied piece by piece into a buffer of the final size: a large ledger has many lines.
    QByteArray text(size, Qt::Uninitialized);
    char *out = text.data();
    const auto put = [&out](QByteArrayView bytes) {
        if (bytes.isEmpty())
            return;
        std::memcpy(out, bytes.data(), size_t(bytes.size()));
        out += bytes.size();
    };
    const auto putLines = [&](const std::vector<IniLine> &lines) {
        for (const IniLine &line : lines) {
            put(line.name);
            if (line.entry) {
                put("=");
                put(line.value);
            }
            put("\n");
        }
    };
    putLines(preamble);
    for (const IniSection &section : sections) {
        put("[");
        put(section.name);
        put("]\n");
        putLines(section.lines);
    }
    text.truncate(out - text.constData());
    return text;
}

namespace {

QCache<QString, std::shared_ptr<IniDocument>> &DocumentCache()
{
    static QCache<QString, std::shared_ptr<IniDocument>> cache(CachedDocuments);
    return cache;
}

} // namespace

IniFile::IniFile(const QString &path, mode_t newFileMode) : m_path(path), m_newFileMode(newFileMode)
{
}

QString IniFile::decode(const QByteArray &bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? DecodeWindows1252(bytes) : text;
}

int IniFile::parseInteger(const QByteArray &text, int defaultValue)
{
    const QByteArray value = text.trimmed();
    bool ok = false;
    qlonglong number = 0;
    if (value.startsWith("0x") || value.startsWith("0X"))
        number = value.mid(2).toLongLong(&ok, 16);
    else if (value.startsWith('$'))
        number = value.mid(1).toLongLong(&ok, 16);
    else
        number = value.toLongLong(&ok, 10);
    if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return defaultValue;
    return int(number);
}

std::shared_ptr<IniDocument> IniFile::document() const
{
    const FileIdentity identity = StatFile(QFile::encodeName(m_path));
    if (std::shared_ptr<IniDocument> *cached = DocumentCache().object(m_path)) {
        if ((*cached)->identity.sameAs(identity))
            return *cached;
        DocumentCache().remove(m_path);
    }
    if (!identity.exists)
        return std::make_shared<IniDocument>();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::make_shared<IniDocument>();
    std::shared_ptr<IniDocument> parsed = IniDocument::parse(file.readAll());
    parsed->identity = StatFile(QFile::encodeName(m_path));
    if (parsed->identity.sameAs(identity))
        DocumentCache().insert(m_path, new std::shared_ptr<IniDocument>(parsed));
    return parsed;
}

QStringList IniFile::sectionNames() const
{
    const auto doc = document();
    QStringList names;
    for (qsizetype i = 0; i < qsizetype(doc->sections.size()); ++i) {
        if (doc->index.value(FoldName(doc->sections[i].name), -1) == i)
            names << decode(doc->sections[i].name);
    }
    return names;
}

bool IniFile::sectionExists(const QString &section) const
{
    const IniSection *found = document()->section(section);
    return found && found->entryCount() > 0;
}

QStringList IniFile::keyNames(const QString &section) const
{
    QStringList names;
    if (const IniSection *found = document()->section(section)) {
        for (const IniLine &line : found->lines) {
            if (line.entry)
                names << decode(line.name);
        }
    }
    return names;
}

QList<std::pair<QString, QString>> IniFile::sectionEntries(const QString &section) const
{
    QList<std::pair<QString, QString>> entries;
    if (const IniSection *found = document()->section(section)) {
        for (const IniLine &line : found->lines) {
            if (line.entry)
                entries.append({decode(line.name), decode(line.value).left(MaxValueLength)});
        }
    }
    return entries;
}

QStringList IniFile::sectionLines(const QString &section) const
{
    QStringList lines;
    for (const auto &[key, value] : sectionEntries(section))
        lines << key + u'=' + value;
    return lines;
}

bool IniFile::keyExists(const QString &section, const QString &key) const
{
    return document()->entry(section, key) != nullptr;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const IniLine *line = document()->entry(section, key);
    return line ? decode(line->value).left(MaxValueLength) : defaultValue;
}

QByteArray IniFile::readBytes(const QString &section, const QString &key) const
{
    const IniLine *line = document()->entry(section, key);
    return line ? line->value.left(MaxValueLength) : QByteArray();
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const IniLine *line = document()->entry(section, key);
    return line ? parseInteger(line->value, defaultValue) : defaultValue;
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    writeBytes(section, key, value.toUtf8());
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeBytes(section, key, QByteArray::number(value));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeBytes(section, key, value ? "1" : "0");
}

namespace {

// What an append must write first so that its text starts on a line of its own.
QByteArray LineStart(const IniDocument &document)
{
    return document.endsWithNewline ? QByteArray() : QByteArray("\n");
}

} // namespace

void IniFile::writeBytes(const QString &sectionName, const QString &keyName, const QByteArray &rawValue)
{
    const QByteArray name = Encode(sectionName).trimmed();
    const QByteArray key = Encode(keyName).trimmed();
    const QByteArray value = WithoutLineBreaks(rawValue);
    const QByteArray entryText = key + '=' + value + '\n';
    auto doc = document();
    IniSection *section = doc->section(sectionName);
    if (!section) {
        doc->addSection(name);
        doc->sections.back().lines.push_back(IniLine{key, value, true});
        store(doc, LineStart(*doc) + '[' + name + "]\n" + entryText);
        return;
    }
    const QByteArray foldedKey = FoldName(key);
    for (IniLine &line : section->lines) {
        if (line.entry && NameMatches(line.name, foldedKey)) {
            if (line.value == value && doc->identity.exists)
                return;
            line.value = value;
            store(doc, {});
            return;
        }
    }
    auto lastEntry = std::find_if(section->lines.rbegin(), section->lines.rend(),
                                  [](const IniLine &l) { return l.entry; });
    const auto position = lastEntry.base();
    const bool atEndOfFile = section == &doc->sections.back() && position == section->lines.end();
    section->lines.insert(position, IniLine{key, value, true});
    store(doc, atEndOfFile ? LineStart(*doc) + entryText : QByteArray());
}

void IniFile::eraseSection(const QString &sectionName)
{
    auto doc = document();
    const QByteArray folded = FoldName(Encode(sectionName).trimmed());
    const auto before = doc->sections.size();
    std::erase_if(doc->sections, [&folded](const IniSection &s) { return NameMatches(s.name, folded); });
    if (doc->sections.size() == before)
        return;
    doc->reindex();
    store(doc, {});
}

void IniFile::deleteKey(const QString &sectionName, const QString &keyName)
{
    auto doc = document();
    IniSection *section = doc->section(sectionName);
    if (!section)
        return;
    const QByteArray folded = FoldName(Encode(keyName).trimmed());
    const auto erased = std::erase_if(section->lines, [&folded](const IniLine &l) {
        return l.entry && NameMatches(l.name, folded);
    });
    if (erased > 0)
        store(doc, {});
}

void IniFile::failWrite() const
{
    DocumentCache().remove(m_path);
    throw MessageError(QStringLiteral("In %1 kann nicht geschrieben werden").arg(m_path));
}

namespace {

bool WriteAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Appends with one write; a write cut short (full disk) is undone so the file stays whole.
// Gives the file's identity afterwards, or none when the append failed.
FileIdentity AppendToFile(const QByteArray &path, const QByteArray &bytes, const FileIdentity &old)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return {};
    bool ok = WriteAll(fd, bytes);
    if (!ok && ::ftruncate(fd, old.size) != 0) {
        // Nothing more can be done; the caller reports the failed write.
    }
    struct stat info {};
    ok = ok && ::fstat(fd, &info) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok ? IdentityOf(info) : FileIdentity{};
}

// Writes the whole content to a new file beside the old one and renames it over the old one,
// so readers and a crash see either the old or the new file, never a part of one.
bool ReplaceFile(const QByteArray &path, const QByteArray &content, const FileIdentity &old,
                 mode_t newFileMode)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : path.left(slash + 1);
    const QByteArray name = path.mid(slash + 1);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    old.exists ? 0600 : newFileMode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, content);
    if (old.exists) {
        ok = ok && ::fchmod(fd, old.mode) == 0;
        if (old.owner != ::geteuid() && ::fchown(fd, old.owner, old.group) != 0) {
            // Keeping the owner is best effort; the content is what matters.
        }
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), path.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

QByteArray ResolvedPath(const QString &path)
{
    const QFileInfo info(path);
    return QFile::encodeName(info.isSymLink() ? info.canonicalFilePath() : path);
}

} // namespace

void IniFile::store(const std::shared_ptr<IniDocument> &doc, const QByteArray &appended) const
{
    const FileIdentity &old = doc->identity;
    FileIdentity written;
    if (old.exists && !appended.isEmpty()) {
        written = AppendToFile(QFile::encodeName(m_path), appended, old);
    } else {
        // A file that may not be written is not replaced either, though its folder would allow it.
        const QByteArray path = ResolvedPath(m_path);
        if (old.exists && ::access(path.constData(), W_OK) != 0)
            failWrite();
        if (ReplaceFile(path, doc->serialize(), old, m_newFileMode))
            written = StatFile(path);
    }
    if (!written.exists)
        failWrite();
    doc->identity = written;
    doc->endsWithNewline = true;
    DocumentCache().insert(m_path, new std::shared_ptr<IniDocument>(doc));
}
