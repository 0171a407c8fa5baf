#include "jobrunner.h"

#include "inifile.h"
#include "lang.h"
#include "paths.h"
#include "scramble.h"
#include "uploadledger.h"

#include <QDateTime>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace {

const QString MaskedPasswordLine = QStringLiteral("> PASS *******");

QString NowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QString BeginLine(const QString &jobName)
{
    return QStringLiteral("#### B E G I N - ") + jobName + QStringLiteral(" - ") + NowText()
           + QStringLiteral(" ####");
}

QString EndLine(const QString &jobName)
{
    return QStringLiteral("#### E N D     - ") + jobName + QStringLiteral(" - ") + NowText()
           + QStringLiteral(" ####");
}

bool IsRegularFile(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// A folder entry as the walk sees it. Links to folders are not walked (they could lead in a
// circle); links to files are files.
struct FolderEntry {
    QString name;
    bool isFolder = false;
    bool isFile = false;
};

FolderEntry EntryOf(const QByteArray &folder, const dirent &entry)
{
    FolderEntry result{QFile::decodeName(entry.d_name)};
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::lstat((folder + entry.d_name).constData(), &info) == 0)
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_LNK) {
        struct stat info {};
        const bool target = ::stat((folder + entry.d_name).constData(), &info) == 0;
        result.isFile = !target || !S_ISDIR(info.st_mode);
    } else {
        result.isFolder = type == DT_DIR;
        result.isFile = type != DT_DIR;
    }
    return result;
}

} // namespace

JobRunner::JobRunner(QObject *parent)
    : QObject(parent), m_ftpClient(this), m_ftpLog(LogCap, this), m_jobLog(LogCap, this)
{
    connect(&m_ftpClient, &FtpClient::protocolLine, this, &JobRunner::IdFTP1Status);
    connect(&m_ftpClient, &FtpClient::operationEnded, this, &JobRunner::IdFTP1WorkEnd);
}

void JobRunner::IdFTP1Status(const QString &line)
{
    const QString shown = line.startsWith(QStringLiteral("> PASS")) ? MaskedPasswordLine : line;
    m_ftpLog.appendCapped(shown);
    m_jobLog.appendCapped(shown);
}

void JobRunner::IdFTP1WorkEnd()
{
    OperationDone = true;
}

void JobRunner::RunJob(const IniFile &settings, const QString &jobName)
{
    if (!settings.readBool(jobName, QStringLiteral("active"), false))
        return;
    // The MKD cache belongs to one session: another server or target folder needs its own.
    LastRemoteFolder.clear();
    m_jobLog.clear();
    m_ftpLog.append(BeginLine(jobName));
    m_jobLog.append(BeginLine(jobName));
    quitSession();

    DeleteAfterUpload = settings.readBool(jobName, QStringLiteral("KillSource"), false);
    m_ftpClient.setHostName(settings.readString(jobName, QStringLiteral("Server")));
    m_ftpClient.setUserName(settings.readString(jobName, QStringLiteral("Username")));
    m_ftpClient.setPassword(IniFile::decode(ScrambleText(
        settings.readBytes(jobName, QStringLiteral("Password")), Unscramble, TarvexScrambleKey())));
    m_ftpClient.setPort(settings.readString(jobName, QStringLiteral("Port")));

    OperationDone = false;
    Q_EMIT statusChanged(LangText(QStringLiteral("connecting:"), QStringLiteral("verbinde zu:"))
                             + u' ' + m_ftpClient.hostName()
                             + LangText(QStringLiteral(" as "), QStringLiteral(" als "))
                             + settings.readString(jobName, QStringLiteral("Username")),
                         QString(), StatusLayout::Connecting);
    m_ftpClient.Connect();
    if (m_ftpClient.Connected()) {
        try {
            transferSource(settings, jobName);
        } catch (...) {
            quitSession();
            throw;
        }
    }
    quitSession();

    Q_EMIT runEnding(jobName);
    m_ftpLog.append(EndLine(jobName));
    m_ftpLog.append(QString());
    m_jobLog.append(EndLine(jobName));
    Q_EMIT errorMailCheckDue();
    m_jobLog.clear();
}

void JobRunner::transferSource(const IniFile &settings, const QString &jobName)
{
    const QString source = settings.readString(jobName, QStringLiteral("Source"));
    TargetFolder = settings.readString(jobName, QStringLiteral("Folder"));
    if (!IsFolderPath(source)) {
        SourceRoot.clear();
        if (!UploadLedger::CheckUpload(QFile::encodeName(source), jobName))
            FTPCopyFile(source, jobName);
        return;
    }
    IncludeSubfolders = settings.readBool(jobName, QStringLiteral("Subfolders"), false);
    SourceRoot = source;
    FTPCopyFolder(source, jobName);
}

void JobRunner::quitSession()
{
    OperationDone = false;
    if (m_ftpClient.Connected())
        m_ftpClient.Quit();
}

void JobRunner::FTPCopyFolder(const QString &folderPath, const QString &jobName)
{
    const QString folder = WithTrailingSeparator(folderPath);
    const QByteArray encodedFolder = QFile::encodeName(folder);
    DIR *listing = ::opendir(encodedFolder.constData());
    if (!listing)
        return;
    try {
        while (const dirent *entry = ::readdir(listing)) {
            const FolderEntry found = EntryOf(encodedFolder, *entry);
            const QString path = folder + found.name;
            if (found.isFile && !UploadLedger::CheckUpload(QFile::encodeName(path), jobName))
                FTPCopyFile(path, jobName);
            if (IncludeSubfolders && found.isFolder && !found.name.startsWith(u'.'))
                FTPCopyFolder(path, jobName);
        }
    } catch (...) {
        ::closedir(listing);
        throw;
    }
    ::closedir(listing);
}

QString JobRunner::relativeFolderOf(const QString &localPath) const
{
    const qsizetype separatorBeforeName = localPath.lastIndexOf(FolderSeparator);
    if (SourceRoot.isEmpty() || !localPath.startsWith(SourceRoot) || separatorBeforeName < SourceRoot.size())
        return {};
    return localPath.mid(SourceRoot.size(), separatorBeforeName - SourceRoot.size());
}

void JobRunner::makeRemoteFolders(const QString &relativeFolder)
{
    for (qsizetype slash = relativeFolder.indexOf(u'/'); ; slash = relativeFolder.indexOf(u'/', slash + 1)) {
        OperationDone = false;
        m_ftpClient.setHostFileName(TargetFolder + u'/' + relativeFolder.left(slash));
        m_ftpClient.MakeDirectory();
        if (slash < 0)
            break;
    }
    LastRemoteFolder = relativeFolder;
}

void JobRunner::FTPCopyFile(const QString &localPath, const QString &jobName)
{
    const QString fileName = FileNameOf(localPath);
    if (!IsRegularFile(localPath))
        return;
    m_ftpClient.setLocalFileName(localPath);
    const QString relativeFolder = relativeFolderOf(localPath);
    if (relativeFolder.isEmpty()) {
        m_ftpClient.setHostFileName(TargetFolder + u'/' + fileName);
    } else {
        if (relativeFolder != LastRemoteFolder)
            makeRemoteFolders(relativeFolder);
        m_ftpClient.setHostFileName(TargetFolder + u'/' + relativeFolder + u'/' + fileName);
    }
    OperationDone = false;
    Q_EMIT statusChanged(localPath, m_ftpClient.hostName(), StatusLayout::Transfer);
    m_ftpClient.Upload();
    const QString error = m_ftpClient.ErrorMessage();
    UploadLedger::LogUploadResult(QFile::encodeName(localPath), jobName, error);
    if (DeleteAfterUpload && error.isEmpty() && IsRegularFile(localPath))
        QFile::remove(localPath);
}
