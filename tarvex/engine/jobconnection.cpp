#include "engine/jobconnection.h"

#include "engine/ftpclient.h"

void SetConnectionOf(FtpClient &client, const Job &job)
{
    client.setHostName(job.Server);
    client.setUserName(job.Username);
    client.setPassword(job.Password);
    client.setPort(job.Port);
    client.setPassive(job.Passive);
    client.setSecurity(job.Security);
    client.setPinnedFingerprint(job.Fingerprint);
}

QString ShownProtocolLine(const QString &line)
{
    return line.startsWith(QStringLiteral("> PASS")) ? QStringLiteral("> PASS *******") : line;
}
