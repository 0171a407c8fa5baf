#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <sys/types.h>

struct IniDocument;

// An INI file read and written by the rules of the settings file: names compared without case,
// blanks around names and values dropped, sections and keys in file order, values cut at 2047
// characters, a missing file reads as empty. Every call sees the file as it is on disk; a parsed
// copy is kept only while the file's identity (size, time, inode) is unchanged. Writes replace
// the file atomically (or append to it), never write line breaks, and raise a MessageError
// "In <path> kann nicht geschrieben werden" when the file cannot be written.
class IniFile {
public:
    explicit IniFile(const QString &path, mode_t newFileMode = 0666);

    QString path() const { return m_path; }

    QStringList sectionNames() const;
    bool sectionExists(const QString &section) const; // holds at least one key
    QStringList keyNames(const QString &section) const;
    // The entries of a section as (key, value), in file order, read with one access.
    QList<std::pair<QString, QString>> sectionEntries(const QString &section) const;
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

    void eraseSection(const QString &section);
    void deleteKey(const QString &section, const QString &key);

    // Decodes a name or value: UTF-8 when it is valid UTF-8, else Windows-1252.
    static QString decode(const QByteArray &bytes);
    // The integer rules of the file: decimal, or hexadecimal after "0x" or "$".
    static int parseInteger(const QByteArray &text, int defaultValue);

private:
    std::shared_ptr<IniDocument> document() const;
    void store(const std::shared_ptr<IniDocument> &document, const QByteArray &appended) const;
    [[noreturn]] void failWrite() const;

    QString m_path;
    mode_t m_newFileMode;
};
