#include "unprivileged.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t NobodyId = 65534;

void OpenForReading(const QString &path)
{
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
    for (QDir parent = QFileInfo(folder).dir(); !parent.isRoot(); parent = QFileInfo(parent.path()).dir()) {
        const QByteArray path = QFile::encodeName(parent.path());
        struct stat info {};
        if (::stat(path.constData(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
            ::chmod(path.constData(), (info.st_mode & 07777) | S_IXOTH);
    }
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &folder) : m_folder(folder)
{
    const bool root = ::geteuid() == 0;
    if (root)
        OpenTreeForReading(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    if (root)
        m_switchedUser = ::setegid(NobodyId) == 0 && ::seteuid(NobodyId) == 0;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (m_switchedUser) {
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            qFatal("cannot switch back to root");
    }
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);
}
