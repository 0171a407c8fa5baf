/*
 * Works out the path of the settings file for one run and remembers it. PlaceOfThisProgram gathers
 * the facts from the running process, and SettingsPathFor turns them into a path without touching
 * the chosen one. ChooseSettingsFile stores the result in a single static string, which
 * CurrentSettingsPath and SettingsFileLine read afterwards.
 */
#include "settings/settingslocation.h"

#include "common/lang.h"
#include "common/paths.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString &ChosenPath()
{
    // Built on first use. Empty means that nothing has been chosen yet, which CurrentSettingsPath
    // tests for.
    static QString path;
    return path;
}

QString ConfigFolderOf(const SettingsPlace &place)
{
    const QString base = XdgBaseFolder(place.configHome, place.homeFolder + QStringLiteral("/.config"));
    return WithTrailingSeparator(base) + QStringLiteral("tarvex/");
}

} // namespace

QString SettingsPathFor(const SettingsPlace &place)
{
    if (!place.configOption.isEmpty())
        return QFileInfo(place.configOption).absoluteFilePath();
    if (place.executableFolderIsUsers)
        return FolderOf(place.executablePath) + BaseName(FileNameOf(place.executablePath)) + QStringLiteral("ini");
    return ConfigFolderOf(place) + QStringLiteral("tarvex.ini");
}

bool IsUsersFolder(const QString &folder)
{
    // Resolving links first lets a link into /usr count as /usr. A folder that does not exist
    // gives an empty path and is refused.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || canonical == u"/usr" || canonical.startsWith(QStringLiteral("/usr/")))
        return false;
    // As the effective user, who is the one writing the file.
    return ::faccessat(AT_FDCWD, QFile::encodeName(canonical).constData(), W_OK, AT_EACCESS) == 0;
}

SettingsPlace PlaceOfThisProgram(const QString &configOption)
{
    SettingsPlace place;
    place.configOption = configOption;
    place.executablePath = RunningExecutablePath();
    place.executableFolderIsUsers = IsUsersFolder(FolderOf(place.executablePath));
    place.configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    place.homeFolder = QDir::homePath();
    return place;
}

QString ChooseSettingsFile(const QString &configOption, SettingsFolder folder)
{
    const SettingsPlace place = PlaceOfThisProgram(configOption);
    ChosenPath() = SettingsPathFor(place);
    // The condition mirrors the order of the cases in SettingsPathFor: only its last one, the
    // configuration folder, may have to be created.
    if (folder == SettingsFolder::Created && place.configOption.isEmpty() && !place.executableFolderIsUsers)
        MakeOwnerOnlyFolder(FolderOf(ChosenPath()));
    return ChosenPath();
}

QString CurrentSettingsPath()
{
    // Without a choice the path is worked out afresh on each call; it is not stored and no folder
    // is made.
    return ChosenPath().isEmpty() ? SettingsPathFor(PlaceOfThisProgram({})) : ChosenPath();
}

QString SettingsFileLine()
{
    return LangText(QStringLiteral("Settings file: %1"), QStringLiteral("Einstellungsdatei: %1")).arg(CurrentSettingsPath());
}
