// Uploads one large file (512 MiB unless given in MiB as the first argument) to a local
// pyftpdlib server, through FtpClient and through curl in active mode, in alternating rounds.
// Prints the wall times (whole process, connect and login included), their ratio and the
// client process's peak memory. Goals: ratio <= 1.05, peak memory <= 64 MiB.
// With "ftps" before the size both go FTP over TLS, explicit and passive, to the server's TLS
// handler (which demands session reuse on data connections), curl with --ssl-reqd; goal
// ratio <= 1.10.
// The file and the server's folder lie in /dev/shm when there is one (unless TMPDIR says
// otherwise), so the disk's write-back does not blur the figures.
#include "engine/ftpclient.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/testcertificate.h"
#include "uploadbench.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Rounds = 5;
const QString ClientMode = QStringLiteral("--client");
const QString TlsMode = QStringLiteral("ftps");

// Child mode: host port user password local remote [fingerprint]. With a fingerprint: explicit
// TLS, passive, that certificate pinned. Prints the peak memory; exit code 0 on success.
int RunClient(const QStringList &arguments)
{
    FtpClient client;
    client.setHostName(arguments[0]);
    client.setPort(arguments[1]);
    client.setUserName(arguments[2]);
    client.setPassword(arguments[3]);
    client.setLocalFileName(QFile::encodeName(arguments[4]));
    client.setHostFileName(arguments[5].toUtf8());
    if (arguments.size() > 6) {
        client.setSecurity(FtpSecurity::Explicit);
        client.setPassive(true);
        client.setPinnedFingerprint(arguments[6]);
    }
    return UploadAndReportPeak(client);
}

} // namespace

int main(int argc, char *argv[])
{
    PreferMemoryFolder();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == ClientMode)
        return RunClient(arguments.mid(1));

    const bool tls = arguments.value(0) == TlsMode;
    if (tls)
        arguments.removeFirst();
    const qint64 mebibytes = arguments.isEmpty() ? 512 : arguments[0].toLongLong();
    QTemporaryDir files;
    const QString local = files.filePath(QStringLiteral("payload.bin"));
    WriteTestFile(local, mebibytes);
    const qint64 size = mebibytes * 1024 * 1024;

    // A larger read buffer keeps the Python server from being the slower end.
    const TestCertificate certificate = tls ? MakeTestCertificate(files.path(), QStringLiteral("server"),
                                                                  QStringLiteral("127.0.0.1"))
                                            : TestCertificate();
    if (tls && !certificate.isValid())
        qFatal("openssl could not make the server certificate");
    FtpTestServer server(QStringLiteral("bench"), QStringLiteral("bench-pw"),
                         QStringList{QStringLiteral("--buffer-size"), QStringLiteral("1048576")}
                             + (tls ? FtpsServerArguments(certificate, QStringLiteral("explicit")) : QStringList()));
    if (server.port() == 0)
        qFatal("%s", qPrintable(server.errorText()));
    QStringList clientArguments{ClientMode, server.host(), server.portText(), server.user(),
                                server.password(), local, QStringLiteral("/client.bin")};
    // curl trusts the pinned certificate as its certificate authority
    QStringList curlArguments = tls ? QStringList{QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"),
                                                  certificate.certificatePath}
                                    : QStringList{QStringLiteral("--ftp-port"), QStringLiteral("127.0.0.1")};
    if (tls)
        clientArguments << certificate.fingerprint;

    std::vector<double> clientTimes;
    std::vector<double> curlTimes;
    long peakKib = 0;
    for (int round = 0; round < Rounds; ++round) {
        const TimedRun client = Time(app.applicationFilePath(), clientArguments);
        CheckAndRemove(server.localPath(QStringLiteral("/client.bin")), size);
        clientTimes.push_back(client.seconds);
        peakKib = std::max(peakKib, client.output.trimmed().toLong());

        const TimedRun curl = Time(QStringLiteral("curl"),
                              QStringList{QStringLiteral("-sS")} + curlArguments
                                  + QStringList{QStringLiteral("--user"), server.user() + u':' + server.password(),
                                                QStringLiteral("-T"), local,
                                                QStringLiteral("ftp://%1:%2/curl.bin")
                                                    .arg(server.host(), server.portText())});
        CheckAndRemove(server.localPath(QStringLiteral("/curl.bin")), size);
        curlTimes.push_back(curl.seconds);
        std::printf("round %d: FtpClient %.3f s, curl %.3f s\n", round + 1, client.seconds,
                    curl.seconds);
        std::fflush(stdout);
    }

    const double clientMedian = Median(clientTimes);
    const double curlMedian = Median(curlTimes);
    std::printf("file: %lld MiB, %s, %d rounds, medians\n", mebibytes,
                tls ? "FTPS explicit, passive" : "plain FTP, active", Rounds);
    std::printf("FtpClient: %.3f s (%.0f MiB/s)\n", clientMedian, double(mebibytes) / clientMedian);
    std::printf("curl:      %.3f s (%.0f MiB/s)\n", curlMedian, double(mebibytes) / curlMedian);
    std::printf("ratio FtpClient/curl: %.3f (goal <= %s)\n", clientMedian / curlMedian, tls ? "1.10" : "1.05");
    std::printf("FtpClient peak memory: %.1f MiB (goal <= 64 MiB)\n", double(peakKib) / 1024.0);
    return 0;
}
