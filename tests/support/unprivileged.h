#pragma once

#include <QString>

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
