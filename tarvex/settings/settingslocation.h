#pragma once

#include <QString>

// What decides where the settings file lives.
struct SettingsPlace {
    QString configOption;   // the file named by --config; empty when none was given
    QString executablePath; // absolute
    bool executableFolderIsUsers = false; // see IsUsersFolder
    QString configHome;     // $XDG_CONFIG_HOME as set, possibly empty
    QString homeFolder;
};

// --config wins; else the file beside the executable (base-name rule) when its folder is the
// user's; else tarvex.ini in $XDG_CONFIG_HOME/tarvex/ (~/.config/tarvex/ when the variable is
// unset or relative).
QString SettingsPathFor(const SettingsPlace &place);

// A folder that may hold the settings: the user can write there and it is not below /usr, which
// belongs to the package manager even where root could write.
bool IsUsersFolder(const QString &folder);

// The place of this running program, given its --config option.
SettingsPlace PlaceOfThisProgram(const QString &configOption);

// Fixes the settings file of this run: SettingsFile::SettingsFilePath() returns it from then on.
// With Created, a folder below $XDG_CONFIG_HOME is made for the owner only when it is chosen.
enum class SettingsFolder { Untouched, Created };
QString ChooseSettingsFile(const QString &configOption, SettingsFolder folder);

// The chosen settings file, or the one the rule gives without --config when none was chosen.
QString CurrentSettingsPath();

// "Settings file: <path>" / "Einstellungsdatei: <path>".
QString SettingsFileLine();
