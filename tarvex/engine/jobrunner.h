#pragma once

#include "ftpclient.h"
#include "textlog.h"

#include <QObject>
#include <QString>

class IniFile;

// How the status line shows the run's texts: while connecting panel 1 takes the whole width
// and panel 2 none; during a transfer panel 1 is 400 wide (the local path) and panel 2 is 50
// wide (the server's host name).
enum class StatusLayout { Connecting, Transfer };

// Runs one job of the settings file against its FTP server: logs in, uploads the job's file or
// the files of its folder that the upload ledger lets through, logs out. Owns the FTP client,
// the FTP log and the job log. Everything it has to say goes to the logs, the status line
// (statusChanged) and the upload ledger; it never asks the user.
class JobRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int LogCap = 300;

    explicit JobRunner(QObject *parent = nullptr);

    FtpClient &ftpClient() { return m_ftpClient; }
    TextLog &ftpLog() { return m_ftpLog; } // FTPLog: every run since the start
    TextLog &jobLog() { return m_jobLog; } // JobLog: the lines of the job being run

    // Carries out the job named by its section in the settings file. A MessageError raised by a
    // ledger write ends the run (the FTP session is closed first) and reaches the caller.
    void RunJob(const IniFile &settings, const QString &jobName);
    void FTPCopyFile(const QString &localPath, const QString &jobName);
    void FTPCopyFolder(const QString &folderPath, const QString &jobName);

    // Run state, set by RunJob and read by the transfer.
    bool DeleteAfterUpload = false;
    QString TargetFolder;
    QString SourceRoot;
    bool IncludeSubfolders = false;
    bool OperationDone = false;
    QString LastRemoteFolder; // relative remote folder the MKD commands were sent for last

public Q_SLOTS:
    void IdFTP1Status(const QString &line); // one protocol line of the client
    void IdFTP1WorkEnd();                   // the client's operation has ended

Q_SIGNALS:
    void statusChanged(const QString &panel1, const QString &panel2, StatusLayout layout);
    // Emitted after logging out, before the end lines: the ledger viewer refreshes when it
    // shows this job.
    void runEnding(const QString &jobName);
    // Emitted after the end lines while the job log still holds the run: the error-mail check.
    void errorMailCheckDue();

private:
    void transferSource(const IniFile &settings, const QString &jobName);
    void makeRemoteFolders(const QString &relativeFolder);
    QString relativeFolderOf(const QString &localPath) const;
    void quitSession();

    FtpClient m_ftpClient;
    TextLog m_ftpLog;
    TextLog m_jobLog;
};
