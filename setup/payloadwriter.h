#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <vector>

// One entry to be written: its name and either the bytes themselves or a file to take them from.
struct PayloadItem {
    QByteArray name;
    QByteArray bytes;
    QString sourceFile; // when set, the entry's data is this file's content
};

// Appends a payload holding the items, with ids 0, 1, 2, ... in order, to the end of the file.
// Raises MessageError when the items break the format (duplicate or over-long names, too many
// entries, more than 2 GiB in all) or a file cannot be read or written.
void AppendPayload(const QString &fileName, const std::vector<PayloadItem> &items);

struct SetupListSettings {
    QString path;   // target folder, may begin with a folder placeholder such as "%PROGRAMS%"
    QString title;  // window caption
    QString info;   // text shown in the window
    QString autoStart; // file to offer for starting after installation
    bool compressed = false;
    bool locked = false;
    QString builderVersion;
    QStringList files; // the source path of every entry after the setup list
};

// The setup list as the installer reads it; "Path" and "Title" scrambled with key. Raises
// MessageError for a value that a line of the list cannot hold.
QByteArray SetupListText(const SetupListSettings &settings, QByteArrayView key);

inline constexpr char SetupListName[] = "Setup.~lst";

// Copies the setup program to output and appends a payload of the setup list and the files,
// each entry named by its file name.
void BuildInstaller(const QString &setupProgram, const QString &output,
                    SetupListSettings settings, const QStringList &files, QByteArrayView key);
