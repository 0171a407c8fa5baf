#pragma once

#include "common/inifile.h"

#include <QString>
#include <QTemporaryDir>

class TExtraResources;

// The folders that the placeholders at the start of the target folder stand for, each with its
// trailing separator.
struct SetupFolders {
    QString windows;  // "%WINDOWS%"
    QString system;   // "%SYSTEM%"
    QString programs; // "%PROGRAMS%": /opt/ for root, ~/.local/opt/ for everybody else
    QString temp;     // "%TEMP%", also the default target and the place of the setup list

    static SetupFolders Resolve();
};

// The installer's own folder for what it extracts (the setup list and the read-me): made anew
// under the temporary folder, readable by its owner only (0700), so nobody else can plant or
// read a file there. It goes, with everything in it, when the object goes.
class SetupWorkFolder {
public:
    // Raises MessageError when the folder cannot be made.
    explicit SetupWorkFolder(const QString &tempFolder);
    QString Path() const; // with its trailing separator

private:
    QTemporaryDir m_folder;
};

// The setup list, the INI text of the payload's entry "Setup.~lst", extracted to the installer's
// work folder and read from there while the installer window lives.
class SetupList {
public:
    explicit SetupList(const QString &path) : m_file(path) {}

    static QString PathIn(const QString &workFolder);
    // Writes the entry named exactly "Setup.~lst" to path, replacing any file there; without
    // such an entry nothing is written and the result is false.
    static bool Extract(const TExtraResources &entries, const QString &path);

    QString TargetFolder(const SetupFolders &folders) const;
    QString Title() const;
    bool Compressed() const;
    QString Info() const;
    QString AutoStart() const;
    bool Locked() const;
    // How often the read-me is to be shown: the "Files" values ending in "readme.force".
    int ReadmeRequests() const;

private:
    bool IsSet(const char *key) const;
    QString Unscrambled(const QByteArray &value) const;

    IniFile m_file;
};

// Writes the entry named exactly "readme.force" to the folder as "readme.txt" and returns that
// path; empty when the payload has no such entry.
QString WriteReadme(const TExtraResources &entries, const QString &folder);
