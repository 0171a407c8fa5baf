/*
 * Takes access to a folder or file away for the lifetime of an object and gives it back in the
 * destructor. Permission bits do not stop root, so under root the effective user changes too. All
 * chmod calls therefore come before the switch to the other user and, in the destructors, after
 * the switch back.
 */
#include "tests/support/unprivileged.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t NobodyId = 65534;

void OpenForReading(const QString &path)
{
    // Folders also need the execute bit, without which nothing inside them can be reached.
    QFileInfo info(path);
    ::chmod(QFile::encodeName(path).constData(), info.isDir() ? 0755 : 0644);
}

// Every folder above the temporary folder must be passable for the unprivileged user.
void OpenTreeForReading(const QString &folder)
{
    OpenForReading(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        OpenForReading(it.next());
    // Adds just the right to pass through, so 0700 becomes 0701 and the folder's names stay
    // unlisted for others. Folders that already have the bit are left alone.
    for (QDir parent = QFileInfo(folder).dir(); !parent.isRoot(); parent = QFileInfo(parent.path()).dir()) {
        const QByteArray path = QFile::encodeName(parent.path());
        struct stat info {};
        if (::stat(path.constData(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
            ::chmod(path.constData(), (info.st_mode & 07777) | S_IXOTH);
    }
}

// The user the tests act as while root's rights are laid aside.
bool BecomeNobody()
{
    // The group goes first, because after seteuid() the process may no longer change it.
    return ::setegid(NobodyId) == 0 && ::seteuid(NobodyId) == 0;
}

void BecomeRootAgain()
{
    // The reverse order: root's user id is needed again before the group can be set. Going on as
    // the wrong user would upset later tests, so failure ends the process.
    if (::seteuid(0) != 0 || ::setegid(0) != 0)
        qFatal("cannot switch back to root");
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &folder) : m_folder(folder)
{
    const bool root = ::geteuid() == 0;
    if (root)
        OpenTreeForReading(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    if (root)
        m_switchedUser = BecomeNobody();
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (m_switchedUser)
        BecomeRootAgain();
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);
}

UnreadableFile::UnreadableFile(const QString &file) : m_file(file)
{
    const QByteArray path = QFile::encodeName(file);
    struct stat info {};
    ::stat(path.constData(), &info);
    // Saved before OpenTreeForReading() below changes the file's mode too; the destructor puts
    // this value back.
    m_mode = info.st_mode & 07777;
    const QString folder = QFileInfo(file).absolutePath();
    if (::geteuid() == 0) {
        OpenTreeForReading(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0777);
    }
    ::chmod(path.constData(), 0);
    if (::geteuid() == 0)
        m_switchedUser = BecomeNobody();
}

UnreadableFile::~UnreadableFile()
{
    if (m_switchedUser)
        BecomeRootAgain();
    ::chmod(QFile::encodeName(m_file).constData(), m_mode);
    ::chmod(QFile::encodeName(QFileInfo(m_file).absolutePath()).constData(), 0755);
}
