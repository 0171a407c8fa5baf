#pragma once

#include "common/messageerror.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <set>
#include <vector>

// The payload appended to an executable: a SHA-1-guarded list of named entries, read either
// straight out of the open file (read-only mode) or copied into memory or temporary files.

class EExtraResError : public MessageError {
public:
    using MessageError::MessageError;
};

class EStreamError : public MessageError {
public:
    using MessageError::MessageError;
};

enum SeekOrigin { SeekFromBeginning = 0, SeekFromCurrent = 1, SeekFromEnd = 2 };

// A byte stream with a position: the common face of entry data in memory, in a temporary file
// and in a window on the payload file.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual qint64 Read(char *buffer, qint64 count) = 0;
    virtual qint64 Write(const char *buffer, qint64 count) = 0;
    // Returns the new position, or -1 for an unknown origin.
    virtual qint64 Seek(qint64 offset, int origin) = 0;

    qint64 position() { return Seek(0, SeekFromCurrent); }
    qint64 size();
    // Replaces nothing: appends the whole content of source (from its position 0) at the
    // current position, in blocks.
    void copyFrom(ByteStream &source);
};

class MemoryStream final : public ByteStream {
public:
    explicit MemoryStream(qint64 capacity = 0);
    qint64 Read(char *buffer, qint64 count) override;
    qint64 Write(const char *buffer, qint64 count) override;
    qint64 Seek(qint64 offset, int origin) override;

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
};

// A stream over a file descriptor of its own, closed with the stream.
class FileStream final : public ByteStream {
public:
    explicit FileStream(int descriptor);
    ~FileStream() override;
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;
    qint64 Read(char *buffer, qint64 count) override;
    qint64 Write(const char *buffer, qint64 count) override;
    qint64 Seek(qint64 offset, int origin) override;

private:
    int m_descriptor;
};

// The payload file as opened by the manager; every window reads through it and so shares its
// position. Closing it invalidates the windows that still point to it.
struct SharedPayloadFile {
    int descriptor = -1;
    ~SharedPayloadFile();
    void close();
    bool isOpen() const { return descriptor >= 0; }
};

// A read-only window on the bytes WindowStart .. WindowEnd of the shared payload file.
class TReadOnlyStream final : public ByteStream {
public:
    TReadOnlyStream(std::shared_ptr<SharedPayloadFile> file, qint64 windowStart, qint64 windowEnd);
    qint64 Read(char *buffer, qint64 count) override;
    qint64 Write(const char *buffer, qint64 count) override; // always throws EStreamError
    qint64 Seek(qint64 offset, int origin) override;

    qint64 WindowStart() const { return m_windowStart; }
    qint64 WindowEnd() const { return m_windowEnd; }
    // The descriptor of the shared file, -1 once the manager has closed it.
    int descriptor() const { return m_file->descriptor; }

private:
    std::shared_ptr<SharedPayloadFile> m_file;
    qint64 m_windowStart;
    qint64 m_windowEnd;
};

class TExtraResources;
class TExtraResManager;

class TExtraResource {
public:
    // Id and name pass the validating setters; the entry is not yet part of the list.
    TExtraResource(TExtraResources &owner, quint32 id, const QByteArray &name);
    ~TExtraResource();
    TExtraResource(const TExtraResource &) = delete;
    TExtraResource &operator=(const TExtraResource &) = delete;

    quint32 Id() const { return m_id; }
    void SetId(quint32 id);
    QByteArray Name() const { return m_name; }
    void SetName(const QByteArray &name);
    // The name as text, the way file names are decoded everywhere else.
    QString NameText() const;

    ByteStream &Data() const { return *m_data; }
    QString TempFileName() const { return m_tempFileName; }

private:
    friend class TExtraResources;
    void replaceData(std::unique_ptr<ByteStream> data, const QString &tempFileName);
    void fillTempFile(ByteStream &source, const QString &folder);
    void fillMemory(ByteStream &source);

    TExtraResources &m_owner;
    bool m_listed = false; // in the list, so its id and name are in the list's index
    quint32 m_id = 0;
    QByteArray m_name;
    std::unique_ptr<ByteStream> m_data;
    QString m_tempFileName;
};

class TExtraResources {
public:
    explicit TExtraResources(TExtraResManager &owner) : m_owner(owner) {}
    ~TExtraResources();
    TExtraResources(const TExtraResources &) = delete;
    TExtraResources &operator=(const TExtraResources &) = delete;

    int Count() const { return static_cast<int>(m_items.size()); }
    TExtraResource &Items(int index) const { return *m_items.at(static_cast<size_t>(index)); }

    void Clear();
    TExtraResource &Add(ByteStream &source, quint32 id, const QByteArray &name);
    TExtraResource &AddReadOnly(std::unique_ptr<TReadOnlyStream> window, quint32 id,
                                const QByteArray &name);
    bool IdIsFree(quint32 id) const;
    bool NameIsFree(const QByteArray &name) const;

    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

private:
    friend class TExtraResource;
    friend class TTempOptions;
    void checkWritable() const;
    bool idIsFreeFor(quint32 id, const TExtraResource *except) const;
    bool nameIsFreeFor(const QByteArray &name, const TExtraResource *except) const;
    TExtraResource &append(std::unique_ptr<TExtraResource> entry);
    void moveStorage(bool useTempFiles);

    TExtraResManager &m_owner;
    std::vector<std::unique_ptr<TExtraResource>> m_items;
    // The ids and names of the listed entries, so that a payload of many entries is checked for
    // duplicates in O(n log n), whatever names a hostile payload holds.
    std::set<quint32> m_ids;
    std::set<QByteArray> m_names;
    bool m_readOnly = false;
};

class TTempOptions {
public:
    explicit TTempOptions(TExtraResManager &owner);

    bool UseTempFiles() const { return m_useTempFiles; }
    // A new value moves the data of the loaded entries into temporary files or into memory.
    void SetUseTempFiles(bool useTempFiles);
    QString TempFolder() const { return m_tempFolder; }
    void SetTempFolder(const QString &folder) { m_tempFolder = folder; }

private:
    friend class TExtraResManager;
    TExtraResManager &m_owner;
    bool m_useTempFiles = true;
    QString m_tempFolder;
};

struct TExtraResEntryInfo {
    quint32 Id = 0;
    QByteArray Name;
    quint32 Size = 0;
};

struct TExtraResInfo {
    quint32 TotalSize = 0;
    quint16 Count = 0;
    QString Digest;
    std::vector<TExtraResEntryInfo> *Directory = nullptr;
};

class TExtraResManager {
public:
    TExtraResManager();
    ~TExtraResManager();
    TExtraResManager(const TExtraResManager &) = delete;
    TExtraResManager &operator=(const TExtraResManager &) = delete;

    TTempOptions &TempOptions() { return m_tempOptions; }
    TExtraResources &Resources() { return m_resources; }
    const TExtraResources &Resources() const { return m_resources; }
    bool FileHandleValid() const { return m_file && m_file->isOpen(); }

    // Whether the file ends with a sound payload; fills info when given. Raises EExtraResError
    // only when the file cannot be opened.
    static bool ContainsExtraResources(const QString &fileName, TExtraResInfo *info = nullptr);
    void LoadFromFile(const QString &fileName, bool readOnly);

private:
    void closeFile();

    TTempOptions m_tempOptions;
    TExtraResources m_resources;
    std::shared_ptr<SharedPayloadFile> m_file;
};

// Creates a new empty file with a unique name starting with "$ER" in folder; returns its path.
QString MakeTempFileName(const QString &folder);
