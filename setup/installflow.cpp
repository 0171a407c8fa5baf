/*
 * Puts the entries of an installer's payload on disk and decides which installed program may be
 * started. InstallEntries checks the names of the whole set first, then for each entry to be
 * installed checks the real parent folder, picks the mode from the first bytes and hands the data
 * to WriteStreamToFile, which fills a temporary file and renames it over the target. Folder
 * arguments must end with the separator, because names are simply appended to them. Failed file
 * operations during a write surface as MessageError, whereas MyMkDir and ProgramToStart report
 * failure through their return value.
 */
#include "setup/installflow.h"

#include "common/lang.h"
#include "common/messageerror.h"
#include "common/paths.h"
#include "setup/extraresmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void CannotCreate(const QString &path, int error)
{
    throw MessageError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, qt_error_string(error)));
}

// Copies inside the kernel when the data is a window on the payload file; false when the kernel
// cannot copy between these files (nothing has been written then).
bool CopyWindow(ByteStream &data, int target)
{
    auto *window = dynamic_cast<TReadOnlyStream *>(&data);
    if (!window || window->descriptor() < 0)
        return false;
    // The copy covers the whole window, wherever the stream's own position stands. The kernel
    // advances source by the bytes copied and, with a null target offset, also moves the file
    // position of target, so the next round continues where this one stopped.
    loff_t source = window->WindowStart();
    while (source < window->WindowEnd()) {
        const ssize_t copied = ::copy_file_range(window->descriptor(), &source, target, nullptr,
                                                 static_cast<size_t>(window->WindowEnd() - source), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        // An error before the first byte leaves target empty, so the caller can fall back to an
        // ordinary copy. After a partial copy that would write the data behind what is already
        // there, so the error is raised instead. A zero result means the file ends before the
        // window does.
        if (copied < 0 && source == window->WindowStart())
            return false;
        if (copied <= 0)
            throw EStreamError(QStringLiteral("Stream read error"));
    }
    // The kernel copy used its own offset, so the stream is moved to its end by hand, as if it had
    // been read.
    window->Seek(0, SeekFromEnd);
    return true;
}

// Only a whole ".." component counts: "a/../b" is refused, "a..b" passes. A NUL is refused because
// it would cut the name short in the C calls that create the file.
bool EscapesFolder(const QString &name)
{
    return name.isEmpty() || name.startsWith(FolderSeparator) || name.contains(QChar(0))
           || name.split(FolderSeparator).contains(QStringLiteral(".."))
           || name == QStringLiteral(".");
}

void CheckEntryNames(const TExtraResources &entries)
{
    for (int i = 1; i < entries.Count(); ++i) {
        const QString name = entries.Items(i).NameText();
        if (EscapesFolder(name))
            throw MessageError(LangText(
                QStringLiteral("The entry \"%1\" lies outside the target folder; nothing is installed.").arg(name),
                QStringLiteral("Der Eintrag \"%1\" liegt ausserhalb des Zielordners; es wird nichts installiert.").arg(name)));
    }
}

// Whether a path that exists lies inside the folder once every link on the way is resolved.
bool ResolvesInside(const QString &folder, const QString &existingPath)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(existingPath).canonicalFilePath();
    // The separators at both ends keep "/opt/app2" from counting as inside "/opt/app" and let the
    // folder count as inside itself. A canonical path is empty when the path does not exist, which
    // gives false.
    return !canonicalFolder.isEmpty() && !canonicalPath.isEmpty()
           && WithTrailingSeparator(canonicalPath).startsWith(WithTrailingSeparator(canonicalFolder));
}

// A subfolder of the target may be a link; the file must still land inside the target.
void CheckInside(const QString &folder, const QString &path)
{
    // A parent that does not exist passes here; mkstemp in WriteStreamToFile then fails for that
    // entry, since no subfolders are made during the install.
    const QString parent = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(parent) && !ResolvesInside(folder, parent))
        throw MessageError(LangText(
            QStringLiteral("The entry \"%1\" lies outside the target folder; it is not installed.").arg(path),
            QStringLiteral("Der Eintrag \"%1\" liegt ausserhalb des Zielordners; er wird nicht installiert.").arg(path)));
}

} // namespace

void WriteStreamToFile(ByteStream &data, const QString &path, mode_t mode)
{
    // mkstemp replaces the X's in place, so partial afterwards holds the real name that the rename
    // and unlink calls need.
    QByteArray partial = QFile::encodeName(FolderOf(path) + QStringLiteral(".setup-XXXXXX"));
    const int target = ::mkstemp(partial.data());
    if (target < 0)
        CannotCreate(path, errno);
    try {
        {
            FileStream output(target); // closed before the file can be started
            // mkstemp makes the file accessible to its owner only; fchmod sets the exact mode,
            // unaffected by the umask.
            if (::fchmod(target, mode) != 0)
                CannotCreate(path, errno);
            if (!CopyWindow(data, target))
                output.copyFrom(data);
        }
        if (::rename(partial.constData(), QFile::encodeName(path).constData()) != 0)
            CannotCreate(path, errno);
    } catch (const EStreamError &error) {
        ::unlink(partial.constData());
        throw MessageError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, error.message()));
    } catch (...) {
        ::unlink(partial.constData());
        throw;
    }
}

mode_t InstalledFileMode(ByteStream &data)
{
    char start[4] = {};
    data.Seek(0, SeekFromBeginning);
    const qint64 got = data.Read(start, sizeof start);
    // Rewinds so that a copy that follows starts at the first byte again.
    data.Seek(0, SeekFromBeginning);
    // A short or failed read shrinks the view, so the zero padding in start is not compared.
    const QByteArrayView head(start, std::max<qint64>(got, 0));
    return head.startsWith("\x7f" "ELF") || head.startsWith("#!") ? 0755 : 0644;
}

// "/opt/app/" splits into "", "opt", "app" and "", and the loop leaves out the last piece, so it
// makes "/opt" and then "/opt/app". Without the final separator "app" would be the piece left out
// and would not be made.
bool MyMkDir(const QString &path)
{
    const QStringList levels = path.split(FolderSeparator);
    QString built;
    for (qsizetype i = 0; i + 1 < levels.size(); ++i) {
        built = i == 0 ? levels[0] : built + FolderSeparator + levels[i];
        if (built.isEmpty())
            continue; // the root before the first separator
        if (!QFileInfo(built).isDir())
            QDir().mkdir(built);
        // This check decides, not the result of mkdir, so a folder that something else made in the
        // meantime is accepted.
        if (!QFileInfo(built).isDir())
            break;
    }
    return QFileInfo(path).isDir();
}

int InstallEntries(const TExtraResources &entries, const QString &folder)
{
    CheckEntryNames(entries);
    int count = 0;
    for (int i = 1; i < entries.Count(); ++i) {
        TExtraResource &entry = entries.Items(i);
        if (entry.Name() == ReadmeEntryName)
            continue;
        ++count;
        const QString path = folder + entry.NameText();
        CheckInside(folder, path);
        // An exception here ends the install and leaves the entries already written in place.
        WriteStreamToFile(entry.Data(), path, InstalledFileMode(entry.Data()));
    }
    return count;
}

bool IsPlainFileName(const QString &name)
{
    // Stricter than EscapesFolder: ".." is refused anywhere, so a file "a..b" can be installed but
    // is not offered for starting.
    return !name.isEmpty() && !name.contains(FolderSeparator) && !name.contains(QStringLiteral(".."))
           && !name.contains(QChar(0));
}

QString ProgramToStart(const QString &folder, const QString &name)
{
    const QString path = folder + name;
    return IsPlainFileName(name) && QFileInfo(path).isFile() && ResolvesInside(folder, path) ? path
                                                                                          : QString();
}

QString GetVersion()
{
    return QStringLiteral(TARVEX_VERSION_TEXT);
}
