/*
 * Reads and changes INI files through parsed copies that are shared in a cache and checked against
 * the file's identity at each access. document() yields the copy; readers look names up in its
 * index, while writers change it in place and then hand it to store(). That appends text when the
 * change sits at the end of the file, and otherwise writes a whole new file and renames it into
 * place. Because the shared copy is altered before the disk is, a failed write must go through
 * failWrite(), which drops the copy and throws.
 */
#include "common/inifile.h"

#include "common/messageerror.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Longest value a read returns, in characters after decoding or in bytes for readBytes(); a longer
// value stays whole in the file.
constexpr qsizetype MaxValueLength = 2047;
// Each cached copy costs 1, the QCache default, so this is how many pairs of path and rules are
// held at once.
constexpr int CachedDocuments = 32;
// Where the last section wins, superseded sections are dropped by one rewrite once they
// outnumber the live ones (and this floor), so appends stay cheap and the file stays small.
constexpr qsizetype SupersededFloor = 64;
// The random part of a temporary name: a 32-bit number in base 36.
constexpr int TemporaryNumberBase = 36;
// 36^6 is 2176782336, less than 2^32, and 36^7 is more, so a 32-bit number takes at most seven
// digits.
constexpr qsizetype MaxTemporaryNumberLength = 7;
const QByteArray ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// What stat() tells about a file at one moment, used to notice that a parsed copy is out of date.
// A default object is Missing, which the writing functions also use as their sign of failure.
struct FileIdentity {
    enum State { Missing, Regular, Unreadable };
    State state = Missing;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{}; // also moves with a change of permissions
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    bool exists() const { return state == Regular; }
    // Mode, owner and group need no comparison of their own, since changing them moves the change
    // time.
    bool sameAs(const FileIdentity &other) const
    {
        return state == other.state && device == other.device && inode == other.inode
               && size == other.size && modified.tv_sec == other.modified.tv_sec
               && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
               && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileIdentity IdentityOf(const struct stat &info)
{
    FileIdentity identity;
    identity.state = S_ISREG(info.st_mode) ? FileIdentity::Regular : FileIdentity::Unreadable;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    // The lower twelve bits are the permissions with the set-id and sticky bits; ReplaceFile()
    // gives them to the new file.
    identity.mode = info.st_mode & 07777;
    identity.owner = info.st_uid;
    identity.group = info.st_gid;
    return identity;
}

// Only a file that is certainly not there is missing; a path that cannot be looked at (a
// folder without search rights, a loop of links) or that names no regular file is unreadable.
FileIdentity StatFile(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) == 0)
        return IdentityOf(info);
    FileIdentity identity;
    // ENOTDIR means that a part of the path is no folder, so the file cannot exist either. Missing
    // lets a writer create the file, while Unreadable makes documentToChange() refuse.
    if (errno != ENOENT && errno != ENOTDIR)
        identity.state = FileIdentity::Unreadable;
    return identity;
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

// The second name must already come from FoldName(), so a search folds its key once and then
// compares many lines. An ASCII name is compared without making a folded copy of it.
bool NameMatches(const QByteArray &name, const QByteArray &folded)
{
    if (IsAscii(name))
        return qstrnicmp(name.constData(), name.size(), folded.constData(), folded.size()) == 0;
    return FoldName(name) == folded;
}

// The file may hold no line breaks in names or values: CR and LF become blanks.
QByteArray WithoutLineBreaks(QByteArray text)
{
    // Without this, a value such as "a\n[b]" would be read back as the start of a new section.
    return text.replace('\r', ' ').replace('\n', ' ');
}

QByteArray Encode(const QString &text)
{
    return WithoutLineBreaks(text.toUtf8());
}

// The characters of the Windows-1252 bytes 0x80 to 0x9F; every other byte is its own code point.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QChar Windows1252Character(unsigned char c)
{
    // Byte 0x80 gives U+20AC, the euro sign, while 0xE4 gives U+00E4 unchanged.
    return QChar(c >= 0x80 && c < 0xA0 ? Windows1252High[c - 0x80] : char16_t(c));
}

QString DecodeWindows1252(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = Windows1252Character(static_cast<unsigned char>(bytes[i]));
    return text;
}

// A name as the file holds it: no line breaks, no blanks at either end.
QByteArray CleanName(const QByteArray &name)
{
    return WithoutLineBreaks(name).trimmed();
}

QByteArray CleanName(const QString &name)
{
    return Encode(name).trimmed();
}

} // namespace

// One line of the file: an entry (name and value) or any other line (kept as its text in name).
struct IniLine {
    QByteArray name;
    QByteArray value;
    bool entry = false;
};

// One header and the lines below it, up to the next header. Several sections may bear the same
// name; IniDocument::index tells which of them counts.
struct IniSection {
    QByteArray name;
    std::vector<IniLine> lines;

    qsizetype entryCount() const
    {
        return std::count_if(lines.begin(), lines.end(), [](const IniLine &l) { return l.entry; });
    }
    // Takes a key folded by FoldName(). The first match in file order wins, so later entries of
    // the same key stay hidden.
    const IniLine *find(const QByteArray &foldedKey) const
    {
        for (const IniLine &line : lines) {
            if (line.entry && NameMatches(line.name, foldedKey))
                return &line;
        }
        return nullptr;
    }
};

// The whole file in memory, in its line order. The index holds positions in sections, so code that
// removes or reorders sections must call reindex() afterwards; changes to the lines of a section
// do not affect it.
struct IniDocument {
    IniRules rules;
    bool unreadable = false; // the file exists but could not be read: it reads as empty
    bool byteOrderMark = false;
    std::vector<IniLine> preamble; // lines before the first section header
    std::vector<IniSection> sections;
    QHash<QByteArray, qsizetype> index; // name key -> the section of that name that counts
    // False when the last line lacks its line break; an append then has to write one first, see
    // LineStart().
    bool endsWithNewline = true;
    // The file state this copy stands for; it stays Missing in the empty documents made for a
    // missing or unreadable file.
    FileIdentity identity;

    explicit IniDocument(IniRules documentRules) : rules(documentRules) {}

    QByteArray nameKey(QByteArrayView name) const
    {
        return rules.sectionNames == Qt::CaseSensitive ? name.toByteArray() : FoldName(name);
    }
    // The section that counts for a clean name, or none.
    const IniSection *section(const QByteArray &name) const
    {
        const auto found = index.constFind(nameKey(name));
        return found == index.cend() ? nullptr : &sections[*found];
    }
    IniSection *section(const QByteArray &name)
    {
        return const_cast<IniSection *>(std::as_const(*this).section(name));
    }
    // A superseded section finds another position under its own name, and so does not count.
    bool counts(qsizetype i) const { return index.value(nameKey(sections[i].name), -1) == i; }
    const IniLine *entry(const QByteArray &sectionName, const QString &key) const
    {
        const IniSection *found = section(sectionName);
        return found ? found->find(FoldName(CleanName(key))) : nullptr;
    }
    // Where the last section wins, a new section of an existing name replaces it.
    void addSection(const QByteArray &name, std::vector<IniLine> lines = {})
    {
        // The insert comes before push_back, so the current size is the position the new section
        // will get. The new section takes over the name; where the first section wins, callers
        // must therefore add only names that are not there yet.
        index.insert(nameKey(name), qsizetype(sections.size()));
        sections.push_back(IniSection{name, std::move(lines)});
    }
    void reindex()
    {
        index.clear();
        const auto count = qsizetype(sections.size());
        // A later insert replaces an earlier one, so the direction picks the winner: for sections
        // A, B, A, walking up leaves A at 2 and walking down leaves it at 0.
        if (rules.lastSectionWins) {
            for (qsizetype i = 0; i < count; ++i)
                index.insert(nameKey(sections[i].name), i);
        } else {
            for (qsizetype i = count - 1; i >= 0; --i)
                index.insert(nameKey(sections[i].name), i);
        }
    }
    // Each name has one index entry, so the surplus is the superseded sections: A, B, A, A gives 4
    // - 2 = 2.
    qsizetype supersededCount() const { return qsizetype(sections.size()) - index.size(); }
    void dropSuperseded()
    {
        if (supersededCount() == 0)
            return;
        std::vector<IniSection> live;
        live.reserve(size_t(index.size()));
        // counts() reads only the name of the section at hand, which has not been moved yet, and
        // the index keeps the old positions until reindex().
        for (qsizetype i = 0; i < qsizetype(sections.size()); ++i) {
            if (counts(i))
                live.push_back(std::move(sections[i]));
        }
        sections = std::move(live);
        reindex();
    }

    static std::shared_ptr<IniDocument> parse(const QByteArray &text, IniRules rules);
    QByteArray serialize() const;
};

namespace {

// A header's name runs to the last "]" on its line, so names may hold "]" themselves.
QByteArray HeaderName(const QByteArray &line)
{
    // "[a]b] x" gives "a]b". Without a closing bracket the name runs to the end of the line, so
    // "[abc" gives "abc". The line must start with "[", which parse() checks.
    qsizetype close = line.lastIndexOf(']');
    if (close < 1)
        close = line.size();
    return line.sliced(1, close - 1).trimmed();
}

} // namespace

// No text is rejected: a line that is neither a header nor an entry is kept as a plain line.
// Trimming each line also removes the \r of \r\n, so a later serialize() writes \n alone.
std::shared_ptr<IniDocument> IniDocument::parse(const QByteArray &fileText, IniRules rules)
{
    auto document = std::make_shared<IniDocument>(rules);
    document->byteOrderMark = fileText.startsWith(ByteOrderMark);
    // The mark has to go first, or a header on the first line would not be seen to start with "[".
    const QByteArray text = document->byteOrderMark ? fileText.sliced(ByteOrderMark.size()) : fileText;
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
            document->sections.push_back(IniSection{HeaderName(line), {}});
            // push_back may move the sections in memory, so the pointer is set anew after each
            // one.
            target = &document->sections.back().lines;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // "a = 1=2" splits at the first sign into "a" and "1=2". A line that starts with "=" has
        // no name and stays plain text, as does one that starts with ";".
        if (equals > 0 && !line.startsWith(';'))
            target->push_back(IniLine{line.left(equals).trimmed(), line.mid(equals + 1).trimmed(), true});
        else
            target->push_back(IniLine{line, {}, false});
    }
    document->reindex();
    return document;
}

// Measures first, then copies. Each line ends in \n, the last one too, and store() relies on that
// when it sets endsWithNewline.
QByteArray IniDocument::serialize() const
{
    qsizetype size = byteOrderMark ? ByteOrderMark.size() : 0;
    const auto measure = [&size](const std::vector<IniLine> &lines) {
        // Two extra bytes for "=" and the line break. A plain line needs only one of them, so the
        // buffer can be too large by one byte per plain line; the truncate() at the end cuts that
        // off.
        for (const IniLine &line : lines)
            size += line.name.size() + line.value.size() + 2;
    };
    measure(preamble);
    for (const IniSection &section : sections) {
        // Three bytes for "[", "]" and the line break.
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
    if (byteOrderMark)
        put(ByteOrderMark);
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

// Parsed copies by path and rules; each is checked against the file's identity before use.
QCache<QByteArray, std::shared_ptr<IniDocument>> &DocumentCache()
{
    // The cache owns a shared_ptr on the heap, not the document itself: eviction deletes that
    // pointer, and the document lives on as long as someone else holds it.
    static QCache<QByteArray, std::shared_ptr<IniDocument>> cache(CachedDocuments);
    return cache;
}

QByteArray CacheKey(const QByteArray &path, IniRules rules)
{
    // A path cannot hold a zero byte, so the parts cannot run together. The rules belong in the
    // key because they decide how the copy is indexed.
    return path + '\0' + char('0' + int(rules.sectionNames)) + char('0' + int(rules.lastSectionWins));
}

// Reads a whole file through its descriptor; false on any read error.
bool ReadAll(int fd, off_t sizeHint, QByteArray &content)
{
    // The size is only a hint. Reading goes on until read() returns 0, so a file that has grown
    // meanwhile is read to its new end.
    content.reserve(qsizetype(sizeHint) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content.append(buffer, qsizetype(n));
    }
}

} // namespace

IniFile::IniFile(const QString &path, mode_t newFileMode, IniRules rules)
    : m_path(QFile::encodeName(path)), m_newFileMode(newFileMode), m_rules(rules)
{
}

IniFile::IniFile(const QByteArray &path, IniRules rules, mode_t newFileMode)
    : m_path(path), m_newFileMode(newFileMode), m_rules(rules)
{
}

QString IniFile::path() const
{
    return QFile::decodeName(m_path);
}

QString IniFile::decode(const QByteArray &bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    // Stateless makes the decoder report a sequence cut off at the end as an error. One error
    // turns the whole text over to Windows-1252: the single byte 0xE4 is incomplete UTF-8 and
    // gives U+00E4.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? DecodeWindows1252(bytes) : text;
}

// For "a.ini" the name ".a.ini.1z" matches, while ".a.ini.bak-1" fails at the "-" and ".a.ini."
// for want of a number.
bool IniFile::isTemporaryFileName(const QByteArray &fileName, const QByteArray &iniFileName)
{
    const QByteArray prefix = '.' + iniFileName + '.';
    if (!fileName.startsWith(prefix))
        return false;
    const QByteArrayView number = QByteArrayView(fileName).sliced(prefix.size());
    return !number.isEmpty() && number.size() <= MaxTemporaryNumberLength
           && std::all_of(number.begin(), number.end(), [](char c) {
                  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
              });
}

// One character that Windows-1252 lacks makes the whole result empty, so an empty result for a
// text that is not empty means failure.
QByteArray IniFile::encodeWindows1252(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int byte = c < 0x100 ? c : -1;
        // From 0x80 on the code point need not be the byte: U+20AC becomes 0x80, and U+0080 has no
        // byte at all. Searching with the decoder's own function keeps both directions in step.
        if (c >= 0x80) {
            byte = -1;
            for (int candidate = 0x80; candidate < 0x100 && byte < 0; ++candidate) {
                if (Windows1252Character(static_cast<unsigned char>(candidate)) == QChar(c))
                    byte = candidate;
            }
        }
        if (byte < 0)
            return {};
        bytes[i] = static_cast<char>(byte);
    }
    return bytes;
}

// Takes decimal numbers, and hexadecimal ones after 0x or $: "$1F" gives 31. The number is parsed
// in 64 bits so that its range can be checked: "0xFFFFFFFF" is 4294967295, too large for an int,
// and gives the default, as do an empty text and "12abc".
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

// The result is never null: the cached copy when the file is unchanged, else a fresh parse, or an
// empty document when the file is missing or unreadable. Even a cache hit costs one stat(). A
// cached result is shared, so a change to it shows in later accesses.
std::shared_ptr<IniDocument> IniFile::document() const
{
    const QByteArray cacheKey = CacheKey(m_path, m_rules);
    const FileIdentity identity = StatFile(m_path);
    if (std::shared_ptr<IniDocument> *cached = DocumentCache().object(cacheKey)) {
        if ((*cached)->identity.sameAs(identity) && identity.exists())
            return *cached;
        DocumentCache().remove(cacheKey);
    }
    auto empty = std::make_shared<IniDocument>(m_rules);
    if (identity.state == FileIdentity::Missing)
        return empty;
    // Set ahead of the steps that can fail, so that each early return below hands out a document
    // that writers refuse.
    empty->unreadable = true;
    if (!identity.exists())
        return empty;
    const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return empty;
    struct stat before {};
    struct stat after {};
    QByteArray content;
    // The two fstat() calls enclose the reading; if they agree, the content is taken to belong to
    // one state of the file.
    const bool read = ::fstat(fd, &before) == 0 && ReadAll(fd, before.st_size, content)
                      && ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!read)
        return empty;
    std::shared_ptr<IniDocument> parsed = IniDocument::parse(content, m_rules);
    // Taken from the open descriptor, since the path may have come to name another file after the
    // first stat().
    parsed->identity = IdentityOf(before);
    // Content that changed during the read is still returned but not cached, so the next access
    // reads the file again.
    if (parsed->identity.sameAs(IdentityOf(after)))
        DocumentCache().insert(cacheKey, new std::shared_ptr<IniDocument>(parsed));
    return parsed;
}

// The document to change: a file that exists but could not be read is never written over.
std::shared_ptr<IniDocument> IniFile::documentToChange() const
{
    auto doc = document();
    if (doc->unreadable)
        failWrite();
    return doc;
}

bool IniFile::isUnreadable() const
{
    // A missing file is not unreadable: it reads as empty, and a write may create it.
    return document()->unreadable;
}

QList<QByteArray> IniFile::sectionNameBytes() const
{
    const auto doc = document();
    QList<QByteArray> names;
    // Goes in file order and leaves out superseded sections, so a name that occurs several times
    // is listed once.
    for (qsizetype i = 0; i < qsizetype(doc->sections.size()); ++i) {
        if (doc->counts(i))
            names << doc->sections[i].name;
    }
    return names;
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    for (const QByteArray &name : sectionNameBytes())
        names << decode(name);
    return names;
}

bool IniFile::sectionExists(const QString &section) const
{
    return sectionExists(CleanName(section));
}

bool IniFile::sectionExists(const QByteArray &section) const
{
    const IniSection *found = document()->section(CleanName(section));
    // A bare header does not count as a section, for example one left behind when deleteKey() took
    // the last entry.
    return found && found->entryCount() > 0;
}

QStringList IniFile::keyNames(const QString &section) const
{
    QStringList names;
    for (const auto &entry : sectionEntries(section))
        names << entry.first;
    return names;
}

IniFile::Entries IniFile::sectionEntries(const QString &section) const
{
    return sectionEntries(CleanName(section));
}

IniFile::Entries IniFile::sectionEntries(const QByteArray &section) const
{
    Entries entries;
    if (const IniSection *found = document()->section(CleanName(section))) {
        for (const IniLine &line : found->lines) {
            // Decoding comes before the cut, so the limit cannot split a UTF-8 sequence. Repeated
            // keys are all listed here, though readString() finds just the first.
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
    return document()->entry(CleanName(section), key) != nullptr;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const IniLine *line = document()->entry(CleanName(section), key);
    return line ? decode(line->value).left(MaxValueLength) : defaultValue;
}

QByteArray IniFile::readBytes(const QString &section, const QString &key) const
{
    const IniLine *line = document()->entry(CleanName(section), key);
    // The limit counts bytes here. A missing key and an empty value both give an empty array, so
    // keyExists() is needed to tell them apart.
    return line ? line->value.left(MaxValueLength) : QByteArray();
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const IniLine *line = document()->entry(CleanName(section), key);
    return line ? parseInteger(line->value, defaultValue) : defaultValue;
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    // Any number but 0 is true; a text such as "yes" is no number and gives the default.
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

// The lines must all be entries, since each is written with "=".
QByteArray SectionText(const QByteArray &name, const std::vector<IniLine> &lines)
{
    QByteArray text = '[' + name + "]\n";
    for (const IniLine &line : lines)
        text += line.name + '=' + line.value + '\n';
    return text;
}

// Compares names and values byte for byte and in order. Other lines of the section are passed
// over, so a comment in the file does not by itself cause a write.
bool SameEntries(const IniSection &section, const std::vector<IniLine> &lines)
{
    auto next = lines.begin();
    for (const IniLine &line : section.lines) {
        if (!line.entry)
            continue;
        if (next == lines.end() || next->name != line.name || next->value != line.value)
            return false;
        ++next;
    }
    return next == lines.end();
}

} // namespace

// Changes the shared document first and stores it afterwards. A new section, or a new key at the
// very end of the file, is handed to store() as text to append; a changed value or a key further
// up needs a rewrite, which an empty text asks for.
void IniFile::writeBytes(const QString &sectionName, const QString &keyName, const QByteArray &rawValue)
{
    const QByteArray name = CleanName(sectionName);
    const QByteArray key = CleanName(keyName);
    const QByteArray value = WithoutLineBreaks(rawValue);
    auto doc = documentToChange();
    IniSection *section = doc->section(name);
    if (!section) {
        doc->addSection(name, {IniLine{key, value, true}});
        store(doc, LineStart(*doc) + SectionText(name, doc->sections.back().lines));
        return;
    }
    const QByteArray foldedKey = FoldName(key);
    for (IniLine &line : section->lines) {
        if (line.entry && NameMatches(line.name, foldedKey)) {
            // An unchanged value leaves the file untouched, its times included.
            if (line.value == value && doc->identity.exists())
                return;
            line.value = value;
            store(doc, {});
            return;
        }
    }
    // Searching from the back finds the last entry, and base() is the place just after it, so
    // blank lines and comments at the section's end stay below the new key. In a section without
    // entries it is the place right under the header.
    auto lastEntry = std::find_if(section->lines.rbegin(), section->lines.rend(),
                                  [](const IniLine &l) { return l.entry; });
    const auto position = lastEntry.base();
    // Must be worked out before the insert, which can invalidate the position. Appending fits only
    // when nothing follows in the file, neither a line of this section nor another section.
    const bool atEndOfFile = section == &doc->sections.back() && position == section->lines.end();
    section->lines.insert(position, IniLine{key, value, true});
    store(doc, atEndOfFile ? LineStart(*doc) + key + '=' + value + '\n' : QByteArray());
}

void IniFile::replaceSection(const QByteArray &sectionName, const Entries &entries)
{
    const QByteArray name = CleanName(sectionName);
    // A section without entries is removed instead of being written as a bare header.
    if (entries.isEmpty()) {
        eraseSection(name);
        return;
    }
    std::vector<IniLine> lines;
    for (const auto &[key, value] : entries)
        lines.push_back(IniLine{CleanName(key), Encode(value).trimmed(), true});
    auto doc = documentToChange();
    IniSection *section = doc->section(name);
    if (section && SameEntries(*section, lines))
        return;
    // Where the first section wins, a second one at the end would have no effect, so the lines are
    // exchanged in place and the file is rewritten. Comments inside the section go with the old
    // lines.
    if (section && !doc->rules.lastSectionWins) {
        section->lines = std::move(lines);
        store(doc, {});
        return;
    }
    // Built before addSection() takes the lines away. An old section of this name stays in the
    // file as superseded until the next rewrite.
    const QByteArray appended = LineStart(*doc) + SectionText(name, lines);
    doc->addSection(name, std::move(lines));
    store(doc, appended);
}

void IniFile::eraseSection(const QString &sectionName)
{
    eraseSection(CleanName(sectionName));
}

void IniFile::eraseSection(const QByteArray &sectionName)
{
    auto doc = documentToChange();
    const QByteArray key = doc->nameKey(CleanName(sectionName));
    // Superseded sections of the name have to go as well; otherwise reindex() would make an older
    // one count again.
    const auto erased = std::erase_if(doc->sections, [&doc, &key](const IniSection &s) {
        return doc->nameKey(s.name) == key;
    });
    if (erased == 0)
        return;
    doc->reindex();
    store(doc, {});
}

void IniFile::compact()
{
    auto doc = documentToChange();
    // With no superseded sections the file is left alone. Otherwise store() gets no text to
    // append, so it rewrites the file and drops them on the way.
    if (doc->rules.lastSectionWins && doc->supersededCount() > 0)
        store(doc, {});
}

void IniFile::deleteKey(const QString &sectionName, const QString &keyName)
{
    auto doc = documentToChange();
    IniSection *section = doc->section(CleanName(sectionName));
    if (!section)
        return;
    const QByteArray folded = FoldName(CleanName(keyName));
    // Repeated entries of the key go too: find() takes the first one, so any that stayed would
    // come into view with its old value.
    const auto erased = std::erase_if(section->lines, [&folded](const IniLine &l) {
        return l.entry && NameMatches(l.name, folded);
    });
    if (erased > 0)
        store(doc, {});
}

void IniFile::failWrite() const
{
    // The shared copy may already hold the change that did not reach the disk; dropping it makes
    // the next access read the file again.
    DocumentCache().remove(CacheKey(m_path, m_rules));
    throw MessageError(QStringLiteral("In %1 kann nicht geschrieben werden").arg(path()));
}

namespace {

bool WriteAll(int fd, const QByteArray &bytes)
{
    // write() may take only part of the bytes, so each round goes on where the last one stopped.
    // An interrupted call is repeated, and any other failure ends the loop.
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

struct Appended {
    FileIdentity identity; // afterwards; none when the append failed
    bool fileWasAsKnown = false; // nobody else had changed the file before the append
};

// Appends with one write; a write cut short (full disk) is undone so the file stays whole.
Appended AppendToFile(const QByteArray &path, const QByteArray &bytes, const FileIdentity &old)
{
    Appended result;
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return result;
    struct stat info {};
    // Has to come before the write, since the append itself changes the size and the times.
    result.fileWasAsKnown = ::fstat(fd, &info) == 0 && IdentityOf(info).sameAs(old);
    bool ok = WriteAll(fd, bytes);
    if (!ok && ::ftruncate(fd, info.st_size) != 0) {
        // Nothing more can be done; the caller reports the failed write.
    }
    ok = ok && ::fstat(fd, &info) == 0;
    // close() stands first in the condition so that it runs after a failure too; its own error
    // also counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        result.identity = IdentityOf(info);
    return result;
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
    // Only a name that is already taken (EEXIST) is worth another number; any other error would
    // come again.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary file lies beside the old one because rename() cannot cross file systems.
        // For /data/a.ini and the number 71 it is /data/.a.ini.1z.
        temporary = folder + '.' + name + '.'
                    + QByteArray::number(QRandomGenerator::global()->generate(), TemporaryNumberBase);
        // A replacement starts as 0600, so others cannot open it before fchmod() sets the old
        // mode. A new file gets newFileMode, less the umask.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    old.exists() ? 0600 : newFileMode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, content);
    if (old.exists()) {
        ok = ok && ::fchmod(fd, old.mode) == 0;
        if (old.owner != ::geteuid() && ::fchown(fd, old.owner, old.group) != 0) {
            // Keeping the owner is best effort; the content is what matters.
        }
    }
    ok = ::close(fd) == 0 && ok;
    // Only a file that was written and closed without error is renamed. After a failure the
    // temporary file is removed and the old one is still in place.
    ok = ok && ::rename(temporary.constData(), path.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

// A link is replaced at its target, so the link itself stays.
QByteArray ResolvedPath(const QByteArray &path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    // realpath() allocates its result, hence the free(). It fails for a link whose target is
    // missing, and the empty path then makes store() report a failed write.
    char *resolved = ::realpath(path.constData(), nullptr);
    const QByteArray target = resolved ? QByteArray(resolved) : QByteArray();
    ::free(resolved);
    return target;
}

} // namespace

// Brings the changed document to the disk and records the new state of the file. The second
// argument is the exact text the file lacks at its end, or empty when only a rewrite will do.
// Sections may be dropped here, so pointers to them must not be used afterwards.
void IniFile::store(const std::shared_ptr<IniDocument> &doc, const QByteArray &appended) const
{
    const FileIdentity old = doc->identity;
    // With 10 live names the rewrite comes at 65 superseded sections, with 100 live names at 101.
    const bool compact = doc->rules.lastSectionWins
                         && doc->supersededCount() > std::max(qsizetype(doc->index.size()), SupersededFloor);
    FileIdentity written;
    bool trusted = true;
    // A missing file cannot take this way, since AppendToFile() does not create one; its first
    // write goes through ReplaceFile().
    if (old.exists() && !appended.isEmpty() && !compact) {
        const Appended result = AppendToFile(m_path, appended, old);
        written = result.identity;
        trusted = result.fileWasAsKnown;
    } else {
        // A file that may not be written is not replaced either, though its folder would allow it.
        const QByteArray path = ResolvedPath(m_path);
        if (path.isEmpty() || (old.exists() && ::access(path.constData(), W_OK) != 0))
            failWrite();
        // Any rewrite drops the superseded sections, whether or not the limit above is reached.
        if (doc->rules.lastSectionWins)
            doc->dropSuperseded();
        if (ReplaceFile(path, doc->serialize(), old, m_newFileMode))
            written = StatFile(path);
    }
    // Still Missing if the append or the replacement failed.
    if (!written.exists())
        failWrite();
    // Without the new identity our own write would look like a foreign change, and the next access
    // would parse the file again.
    doc->identity = written;
    doc->endsWithNewline = true;
    // Someone else's change before an append is not in this copy: the next access reads anew.
    if (trusted)
        DocumentCache().insert(CacheKey(m_path, m_rules), new std::shared_ptr<IniDocument>(doc));
    else
        DocumentCache().remove(CacheKey(m_path, m_rules));
}
