#include "common/paths.h"

#include <QCoreApplication>
#include <QFileInfo>

bool IsFolderPath(const QString &path)
{
    return path.endsWith(FolderSeparator);
}

QString WithTrailingSeparator(const QString &path)
{
    return IsFolderPath(path) ? path : path + FolderSeparator;
}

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
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    return WithTrailingSeparator(executable.absolutePath()) + BaseName(executable.fileName())
           + extension;
}
