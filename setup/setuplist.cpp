/*
 * Reads the setup list carried in the payload and supplies the folders the installer works with.
 * Extract writes the list to a file, and the getters read its "Global" and "Files" sections
 * through m_file. Path and Title are unscrambled on the way out, the other values are used as
 * stored. SetupFolders gives the values for the folder placeholders that TargetFolder replaces.
 */
#include "setup/setuplist.h"

#include "common/lang.h"
#include "common/messageerror.h"
#include "common/paths.h"
#include "common/scramble.h"
#include "setup/extraresmanager.h"
#include "setup/installflow.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

const QString Global = QStringLiteral("Global");
const QString Files = QStringLiteral("Files");

QString FolderText(const QString &path)
{
    return WithTrailingSeparator(path.trimmed());
}

// Starts at entry 0, because the setup list itself is looked up this way. The comparison is exact,
// the first match wins, and the pointer refers into entries, so it must not outlive them.
const TExtraResource *EntryNamed(const TExtraResources &entries, const QByteArray &name)
{
    for (int i = 0; i < entries.Count(); ++i) {
        if (entries.Items(i).Name() == name)
            return &entries.Items(i);
    }
    return nullptr;
}

} // namespace

SetupFolders SetupFolders::Resolve()
{
    // The effective user decides: root gets "/opt/", anyone else a folder under the home
    // directory.
    const QString programs = ::geteuid() == 0 ? QStringLiteral("/opt/")
                                              : QDir::homePath() + QStringLiteral("/.local/opt/");
    return {FolderText(QStringLiteral("/")), FolderText(QStringLiteral("/usr/bin/")),
            FolderText(programs), FolderText(QDir::tempPath())};
}

SetupWorkFolder::SetupWorkFolder(const QString &tempFolder)
    : m_folder(WithTrailingSeparator(tempFolder) + QStringLiteral("setup-XXXXXX"))
{
    // Checked at once, so a work folder object that exists has a usable folder. Passing both
    // values in one arg() call keeps a "%2" inside the folder name from being replaced.
    if (!m_folder.isValid())
        throw MessageError(LangText(QStringLiteral("The installer cannot make its folder in \"%1\". %2"),
                                    QStringLiteral("Das Setup kann seinen Ordner in \"%1\" nicht anlegen. %2"))
                               .arg(tempFolder, m_folder.errorString()));
}

QString SetupWorkFolder::Path() const
{
    return WithTrailingSeparator(m_folder.path());
}

QString SetupList::PathIn(const QString &workFolder)
{
    return workFolder + QStringLiteral("Setup.~lst");
}

// False means that there is no list and path was not touched; a failed write raises MessageError
// instead. Mode 0600 keeps the file to its owner.
bool SetupList::Extract(const TExtraResources &entries, const QString &path)
{
    const TExtraResource *list = EntryNamed(entries, "Setup.~lst");
    if (list)
        WriteStreamToFile(list->Data(), path, 0600);
    return list != nullptr;
}

QString SetupList::Unscrambled(const QByteArray &value) const
{
    // The bytes are unscrambled before decoding, the reverse of ScrambledLine, which scrambles the
    // UTF-8 form.
    return IniFile::decode(ScrambleText(value, Unscramble, SetupScrambleKey()));
}

QString SetupList::TargetFolder(const SetupFolders &folders) const
{
    // The default is scrambled first so that both cases can go through Unscrambled. A Path key
    // that is present but empty does not get the default.
    const QByteArray stored = m_file.keyExists(Global, QStringLiteral("Path"))
                                  ? m_file.readBytes(Global, QStringLiteral("Path"))
                                  : ScrambleText(folders.temp.toUtf8(), Scramble, SetupScrambleKey());
    QString path = Unscrambled(stored);
    const std::pair<QString, QString> placeholders[] = {{QStringLiteral("%WINDOWS%"), folders.windows},
                                                        {QStringLiteral("%SYSTEM%"), folders.system},
                                                        {QStringLiteral("%PROGRAMS%"), folders.programs},
                                                        {QStringLiteral("%TEMP%"), folders.temp}};
    for (const auto &[placeholder, folder] : placeholders) {
        // Matches only at the start and in any letter case. For root, "%programs%Tool" becomes
        // "/opt/Tool", as the folders already end with the separator. None is added after the rest
        // of the path, so a caller has to see to that before using MyMkDir or InstallEntries.
        if (path.left(placeholder.size()).toUpper() == placeholder)
            path = folder + path.mid(placeholder.size());
    }
    return path;
}

QString SetupList::Title() const
{
    return Unscrambled(m_file.readBytes(Global, QStringLiteral("Title")));
}

bool SetupList::IsSet(const char *key) const
{
    // A missing key counts as not set, and so does "true" in lower case.
    return m_file.readString(Global, QString::fromLatin1(key), QStringLiteral("False"))
           == QLatin1String("True");
}

bool SetupList::Compressed() const
{
    return IsSet("Compressed");
}

QString SetupList::Info() const
{
    return m_file.readString(Global, QStringLiteral("Info"));
}

QString SetupList::AutoStart() const
{
    return m_file.readString(Global, QStringLiteral("AutoStart"));
}

bool SetupList::Locked() const
{
    return IsSet("Locked");
}

int SetupList::ReadmeRequests() const
{
    int requests = 0;
    for (const QString &key : m_file.keyNames(Files)) {
        const QString value = m_file.readString(Files, key);
        // 12 is the length of "readme.force". The values are source paths, so only the end is
        // compared, in any case: "/src/README.FORCE" counts here, although EntryNamed finds only
        // the exact lower-case name.
        if (value.size() >= 12 && value.right(12).toLower() == QLatin1String("readme.force"))
            ++requests;
    }
    return requests;
}

// Returns the path written, or an empty string when there is no such entry. The folder must end
// with the separator.
QString WriteReadme(const TExtraResources &entries, const QString &folder)
{
    const TExtraResource *readme = EntryNamed(entries, ReadmeEntryName);
    if (!readme)
        return QString();
    const QString path = folder + QStringLiteral("readme.txt");
    WriteStreamToFile(readme->Data(), path, 0644);
    return path;
}
