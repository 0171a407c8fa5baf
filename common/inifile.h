#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <sys/types.h>

struct IniDocument;

// How a file compares and picks its section names. The settings file takes the rules of the
// Windows profile functions (names without case, the first of two equal sections counts); the
// upload ledger names files, so case matters there, and a section written again at the end of
// the file replaces the earlier ones of its name (records are appended, not rewritten).
struct IniRules {
    Qt::CaseSensitivity sectionNames = Qt::CaseInsensitive;
    bool lastSectionWins = false;
};

// An INI file read and written by the rules of the settings file: key names compared without
// case, section names as IniRules say, blanks around names and values dropped (on lookups as on
// writes), a header's name running to the last "]" on its line, a UTF-8 byte-order mark at the
// start skipped, sections and keys in file order, values cut at 2047 characters. A missing file
// reads as empty; so does a file that exists but cannot be read, yet every change to such a
// file is refused, so nothing unread is ever replaced. Every call sees the file as it is on
// disk; a parsed copy is kept only while the file's identity (size, time, inode) is unchanged.
// Writes replace the file atomically (or append to it in one write), never write line breaks,
// and raise a MessageError "In <path> kann nicht geschrieben werden" when the file cannot be
// written. Section names may be given as text (written as UTF-8) or as the file's own bytes.
class IniFile {
public:
    using Entries = QList<std::pair<QString, QString>>;

    explicit IniFile(const QString &path, mode_t newFileMode = 0666, IniRules rules = {});
    IniFile(const QByteArray &path, IniRules rules, mode_t newFileMode = 0666);

    QString path() const; // for messages; lossy where the file system's name is not UTF-8

    // Whether the file exists but cannot be read (it then reads as empty and refuses changes).
    bool isUnreadable() const;

    QStringList sectionNames() const;
    QList<QByteArray> sectionNameBytes() const; // the same, undecoded
    bool sectionExists(const QString &section) const; // holds at least one key
    bool sectionExists(const QByteArray &section) const;
    QStringList keyNames(const QString &section) const;
    // The entries of a section as (key, value), in file order, read with one access.
    Entries sectionEntries(const QString &section) const;
    Entries sectionEntries(const QByteArray &section) const;
    QStringList sectionLines(const QString &section) const; // "key=value", in file order
    bool keyExists(const QString &section, const QString &key) const;

    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue = QString()) const;
    QByteArray readBytes(const QString &section, const QString &key) const;
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;

    void writeString(const QString &section, const QString &key, const QString &value);
    void writeBytes(const QString &section, const QString &key, const QByteArray &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeBool(const QString &section, const QString &key, bool value);

    // Makes the section hold exactly these entries, in this order; no entries erase it. Where
    // the last section wins this is one append of a whole section (superseded sections are
    // dropped by the next rewrite, which comes once they outnumber the live ones).
    void replaceSection(const QByteArray &section, const Entries &entries);

    // Where the last section wins: rewrites the file once without superseded sections, when it
    // has any.
    void compact();

    void eraseSection(const QString &section);
    void eraseSection(const QByteArray &section);
    void deleteKey(const QString &section, const QString &key);

    // Decodes a name or value: UTF-8 when it is valid UTF-8, else Windows-1252.
    static QString decode(const QByteArray &bytes);
    // The text's Windows-1252 bytes, the other half of decode; null when a character has none.
    static QByteArray encodeWindows1252(const QString &text);
    // The integer rules of the file: decimal, or hexadecimal after "0x" or "$".
    static int parseInteger(const QByteArray &text, int defaultValue);
    // Whether fileName is a name that a write gives its temporary file beside the file named
    // iniFileName (".<name>.<random number in base 36>"); such a file lives for the moment of one
    // write unless a crash cut the write short.
    static bool isTemporaryFileName(const QByteArray &fileName, const QByteArray &iniFileName);

private:
    std::shared_ptr<IniDocument> document() const;
    std::shared_ptr<IniDocument> documentToChange() const;
    void store(const std::shared_ptr<IniDocument> &document, const QByteArray &appended) const;
    [[noreturn]] void failWrite() const;

    QByteArray m_path;
    mode_t m_newFileMode;
    IniRules m_rules;
};
