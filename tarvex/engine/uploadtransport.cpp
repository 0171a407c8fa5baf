/*
 * Builds a Failure from a line's context and reason, "Upload failed: " becoming "Upload failed",
 * and creates the FTP client with its job set.
 */
#include "engine/uploadtransport.h"

#include "engine/ftpclient.h"

Failure FailureOf(const QString &lineContext, const QString &reason)
{
    const QString separator = QStringLiteral(": ");
    return {lineContext.endsWith(separator) ? lineContext.chopped(separator.size()) : lineContext, reason};
}

std::unique_ptr<UploadTransport> MakeTransport(const Job &job, QObject *parent)
{
    auto transport = std::make_unique<FtpClient>(parent);
    transport->setJob(job);
    return transport;
}
