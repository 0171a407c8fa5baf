#pragma once

#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"

// An active job that uploads to the test FTP server with its account.
inline Job ActiveJobOn(const FtpTestServer &server, const QString &title, const QString &source,
                       const QString &folder = QString())
{
    Job job;
    job.Title = title;
    job.Source = source;
    job.Folder = folder;
    job.Server = server.host();
    job.Port = server.portText();
    job.Username = server.user();
    job.Password = server.password();
    job.active = true;
    return job;
}
