#pragma once

#include <QString>

#include <sys/types.h>

// Makes a folder read-only for the duration of a test. Root writes anywhere, so when the tests
// run as root the process's effective user becomes "nobody" meanwhile (the folder's tree is
// opened to others for reading first); the real user stays root, so it can switch back.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

private:
    QString m_folder;
    bool m_switchedUser = false;
};

// Makes a file unreadable for the duration of a test, in a folder that stays writable: the
// file gets no permissions at all, and when the tests run as root (who reads anything) the
// process's effective user becomes "nobody" meanwhile, for whom the folder is opened.
class UnreadableFile {
public:
    explicit UnreadableFile(const QString &file);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile &) = delete;
    UnreadableFile &operator=(const UnreadableFile &) = delete;

private:
    QString m_file;
    mode_t m_mode = 0;
    bool m_switchedUser = false;
};
