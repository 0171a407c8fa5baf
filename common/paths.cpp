/*
 * Splits and joins paths at "/" and finds the program's own files and folders. The path helpers
 * work on the text alone, in twin versions for QString and raw bytes, and FileBesideExecutable
 * builds on them. MakeOwnerOnlyFolder alone changes the file system.
 */
#include "common/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

bool IsFolderPath(const QString &path)
{
    return path.endsWith(FolderSeparator);
}

// An empty path comes out as "/", the root folder.
QString WithTrailingSeparator(const QString &path)
{
    return IsFolderPath(path) ? path : path + FolderSeparator;
}

// Without a separator lastIndexOf gives -1, so this returns the whole path and FolderOf an empty
// one; "/a/b" splits into "/a/" and "b".
QString FileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(FolderSeparator) + 1);
}

QString FolderOf(const QString &path)
{
    return path.left(path.lastIndexOf(FolderSeparator) + 1);
}

bool IsFolderPath(const QByteArray &path)
{
    return path.endsWith(char(FolderSeparator.unicode()));
}

QByteArray WithTrailingSeparator(const QByteArray &path)
{
    return IsFolderPath(path) ? path : path + char(FolderSeparator.unicode());
}

QByteArray FileNameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf(char(FolderSeparator.unicode())) + 1);
}

QByteArray FolderOf(const QByteArray &path)
{
    return path.left(path.lastIndexOf(char(FolderSeparator.unicode())) + 1);
}

QString BaseName(const QString &executableFileName)
{
    const qsizetype dot = executableFileName.indexOf(u'.');
    return dot < 0 ? executableFileName + u'.' : executableFileName.left(dot + 1);
}

QString FileBesideExecutable(const QString &extension)
{
    const QFileInfo executable(RunningExecutablePath());
    return WithTrailingSeparator(executable.absolutePath()) + BaseName(executable.fileName())
           + extension;
}

QString RunningExecutablePath()
{
    // applicationFilePath() needs the application object; before it exists, the kernel's link to
    // the running binary is read instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString XdgBaseFolder(const QString &variableValue, const QString &fallback)
{
    return !variableValue.isEmpty() && QDir::isAbsolutePath(variableValue) ? variableValue : fallback;
}

bool MakeOwnerOnlyFolder(const QString &folder)
{
    // A folder that is already there keeps its permissions.
    if (QFileInfo(folder).isDir())
        return true;
    return QDir().mkpath(folder)
           && QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
