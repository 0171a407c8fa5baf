#pragma once

#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/sftptestserver.h"
#include "tests/support/smtptestserver.h"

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

// A job for the test SFTP server with its account and the given pinned host key (empty: none).
inline Job SftpJobOn(const SftpTestServer &server, const QString &hostKey)
{
    Job job;
    job.Protocol = JobProtocol::Sftp;
    job.Server = server.host();
    job.Port = server.portText();
    job.Username = server.user();
    job.Password = server.password();
    job.HostKey = hostKey;
    return job;
}

// A job for the test sshd: key login as the user running the test, the server's host key pinned.
inline Job SftpJobOn(const SshdTestServer &server, const SshTestKey &userKey)
{
    Job job;
    job.Protocol = JobProtocol::Sftp;
    job.Server = QStringLiteral("127.0.0.1");
    job.Port = server.portText();
    job.Username = server.user();
    job.KeyFile = userKey.privatePath;
    job.HostKey = server.hostKey().fingerprint;
    return job;
}

// Error mail switched on, to the test SMTP server with its account (LOGIN).
inline MailSetup MailTo(const SmtpTestServer &smtp)
{
    MailSetup mail;
    mail.Host = smtp.host();
    mail.Port = smtp.portText();
    mail.User = smtp.user();
    mail.PW = smtp.password();
    mail.authtype = 2;
    mail.sendto = QStringLiteral("ops@example.org");
    mail.replyto = QStringLiteral("tarvex@example.org");
    mail.enabled = true;
    return mail;
}
