// Uploads one large file (512 MiB unless given in MiB as the first argument) to OpenSSH's sshd
// on 127.0.0.1 (started with a configuration of its own, as the tests start it), through
// SftpClient and through OpenSSH's `sftp -b` ("put"), in alternating rounds, both with the same
// Ed25519 user key and the host key checked. Prints the wall times (whole process, connect
// and login included), their ratio and the client process's peak memory. Goals: ratio <= 1.10,
// peak memory <= 64 MiB. Then one file of 4 MiB through SftpClient under a rate limit of
// 1024 KiB/s (goal: 4 s +- 10 %). Needs to run as root or as a user sshd may log in (see
// SshdTestServer).
#include "engine/sftpclient.h"
#include "engine/tokenbucket.h"
#include "tests/support/sftptestserver.h"
#include "tests/support/testfiles.h"
#include "uploadbench.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Rounds = 3;
constexpr qint64 LimitedMebibytes = 4;
constexpr qint64 RateLimitKib = 1024;
const QString ClientMode = QStringLiteral("--client");

// Child mode: port user key fingerprint local remote [KiB/s]. Prints the peak memory; exit code
// 0 on success.
int RunClient(const QStringList &arguments)
{
    TokenBucket rateLimit(arguments.value(6).toLongLong() * 1024);
    SftpClient client;
    if (rateLimit.isLimited())
        client.setRateLimit(&rateLimit);
    client.setHostName(QStringLiteral("127.0.0.1"));
    client.setPort(arguments[0]);
    client.setUserName(arguments[1]);
    client.setKeyFile(QFile::encodeName(arguments[2]));
    client.setHostKey(arguments[3]);
    client.setLocalFileName(QFile::encodeName(arguments[4]));
    client.setHostFileName(QFile::encodeName(arguments[5]));
    return UploadAndReportPeak(client);
}

} // namespace

int main(int argc, char *argv[])
{
    PreferMemoryFolder();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == ClientMode)
        return RunClient(arguments.mid(1));

    const qint64 mebibytes = arguments.isEmpty() ? 512 : arguments[0].toLongLong();
    QTemporaryDir files;
    const QString local = files.filePath(QStringLiteral("payload.bin"));
    WriteTestFile(local, mebibytes);
    const qint64 size = mebibytes * 1024 * 1024;

    const SshTestKey key = MakeSshTestKey(files.path(), QStringLiteral("user_key"));
    if (key.privatePath.isEmpty())
        qFatal("ssh-keygen could not make the user key");
    SshdTestServer server(key.publicLine);
    if (server.port() == 0)
        qFatal("%s", qPrintable(server.errorText()));
    const QString knownHosts = files.filePath(QStringLiteral("known_hosts"));
    const QString batch = files.filePath(QStringLiteral("batch"));
    const QString sftpTarget = files.filePath(QStringLiteral("sftp.bin"));
    const QString clientTarget = files.filePath(QStringLiteral("client.bin"));
    WriteBytes(knownHosts, server.knownHostsLine().toUtf8() + '\n');
    WriteBytes(batch, QStringLiteral("put %1 %2\n").arg(local, sftpTarget).toUtf8());

    const QStringList clientArguments{ClientMode, server.portText(), server.user(), key.privatePath,
                                      server.hostKey().fingerprint, local, clientTarget};
    const QStringList sftpArguments{
        QStringLiteral("-q"), QStringLiteral("-b"), batch, QStringLiteral("-i"), key.privatePath,
        QStringLiteral("-P"), server.portText(), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"), QStringLiteral("-o"),
        QStringLiteral("UserKnownHostsFile=") + knownHosts, QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
        server.user() + QStringLiteral("@127.0.0.1")};

    std::vector<double> clientTimes;
    std::vector<double> sftpTimes;
    long peakKib = 0;
    for (int round = 0; round < Rounds; ++round) {
        const TimedRun client = Time(app.applicationFilePath(), clientArguments);
        CheckAndRemove(clientTarget, size);
        clientTimes.push_back(client.seconds);
        peakKib = std::max(peakKib, client.output.trimmed().toLong());

        const TimedRun sftp = Time(QStringLiteral("sftp"), sftpArguments);
        CheckAndRemove(sftpTarget, size);
        sftpTimes.push_back(sftp.seconds);
        std::printf("round %d: SftpClient %.3f s, sftp %.3f s\n", round + 1, client.seconds, sftp.seconds);
        std::fflush(stdout);
    }

    const double clientMedian = Median(clientTimes);
    const double sftpMedian = Median(sftpTimes);
    std::printf("file: %lld MiB, OpenSSH sshd, %d rounds, medians\n", mebibytes, Rounds);
    std::printf("SftpClient: %.3f s (%.0f MiB/s)\n", clientMedian, double(mebibytes) / clientMedian);
    std::printf("sftp -b:    %.3f s (%.0f MiB/s)\n", sftpMedian, double(mebibytes) / sftpMedian);
    std::printf("ratio SftpClient/sftp: %.3f (goal <= 1.10)\n", clientMedian / sftpMedian);
    std::printf("SftpClient peak memory: %.1f MiB (goal <= 64 MiB)\n", double(peakKib) / 1024.0);
    std::fflush(stdout);

    const QString limitedSource = files.filePath(QStringLiteral("limited.bin"));
    WriteTestFile(limitedSource, LimitedMebibytes);
    QStringList limitedArguments = clientArguments;
    limitedArguments[5] = limitedSource;
    limitedArguments << QString::number(RateLimitKib);
    const TimedRun limited = Time(app.applicationFilePath(), limitedArguments);
    CheckAndRemove(clientTarget, LimitedMebibytes * 1024 * 1024);
    std::printf("SftpClient, %lld MiB at a rate limit of %lld KiB/s: %.2f s (goal %.0f s +- 10 %%), %.0f KiB/s\n",
                LimitedMebibytes, RateLimitKib, limited.seconds, double(LimitedMebibytes * 1024 / RateLimitKib),
                double(LimitedMebibytes * 1024) / limited.seconds);
    return 0;
}
