/*
 * Runs two kinds of SFTP server as child processes: a Python script with adjustable faults, and
 * the system's OpenSSH daemon. Both make a fresh host key with ssh-keygen in a temporary folder
 * before they start, and both offer a known_hosts line built from that key and their port. A
 * constructor that fails stores a message in m_error and returns early. EmptyKnownHostsHome is
 * separate: it swaps HOME for the object's lifetime, so that code reading HOME finds an empty
 * known_hosts file.
 */
#include "tests/support/sftptestserver.h"

#include "tests/support/testfiles.h"
#include "tests/support/testscript.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int ToolTimeoutMs = 30000;
constexpr int SshdStartTimeoutMs = 15000;
constexpr int StopTimeoutMs = 5000;

// Runs a tool to its end and returns its output; nothing when it failed.
std::optional<QByteArray> RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A tool that cannot start, runs past 30 seconds, crashes or exits non-zero gives nullopt.
    // Success without output gives an empty array instead, which matters for the quiet ssh-keygen
    // call.
    if (!process.waitForFinished(ToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

QString KnownHostsName(quint16 port)
{
    return QStringLiteral("[127.0.0.1]:%1").arg(port);
}

QString CurrentUser()
{
    // Looks up the effective user, the one sshd will run as; an id without a passwd entry gives an
    // empty name.
    const passwd *entry = ::getpwuid(::geteuid());
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

} // namespace

SshTestKey MakeSshTestKey(const QString &folder, const QString &name, const QString &type, const QString &passphrase)
{
    const QString path = QDir(folder).filePath(name);
    // ssh-keygen asks before it overwrites a key, and nobody would answer, so an old pair with
    // this name is removed first.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    SshTestKey key;
    if (!RunTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                                               passphrase, QStringLiteral("-C"), name, QStringLiteral("-f"), path}))
        return key;
    const auto listing = RunTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), path + QStringLiteral(".pub")});
    // The listing reads like "256 SHA256:abc name (ED25519)", so field 1 is the fingerprint with
    // its hash prefix.
    const QList<QByteArray> fields = listing.value_or(QByteArray()).split(' ');
    if (fields.size() < 2)
        return key;
    key.fingerprint = QString::fromLatin1(fields[1]);
    key.publicLine = QString::fromLatin1(ReadBytes(path + QStringLiteral(".pub")).trimmed());
    // Filled in only after every check has passed, so an empty privatePath tells the callers that
    // making the key failed.
    key.privatePath = path;
    return key;
}

// --- asyncssh -------------------------------------------------------------------------------

SftpTestServer::SftpTestServer(const Options &options)
{
    // The served files get a subfolder of their own, which keeps the host key and authorized_keys
    // beside it out of the client's view.
    if (!m_folder.isValid() || !QDir(m_folder.path()).mkdir(QStringLiteral("root"))) {
        m_error = QStringLiteral("no temporary folder: ") + m_folder.errorString();
        return;
    }
    m_hostKey = MakeSshTestKey(m_folder.path(), QStringLiteral("host_key"));
    if (m_hostKey.privatePath.isEmpty()) {
        m_error = QStringLiteral("ssh-keygen could not make a host key (is openssh-client installed?)");
        return;
    }
    QStringList arguments{QStringLiteral("--root"), m_folder.filePath(QStringLiteral("root")),
                          QStringLiteral("--host-key"), m_hostKey.privatePath,
                          QStringLiteral("--user"), user(), QStringLiteral("--password"), password()};
    if (!options.authorizedKeys.isEmpty()) {
        const QString path = m_folder.filePath(QStringLiteral("authorized_keys"));
        // One key per line, with a line end after the last one too.
        WriteBytes(path, options.authorizedKeys.join(u'\n').toUtf8() + '\n');
        arguments << QStringLiteral("--authorized-keys") << path;
    }
    if (options.keyboardInteractive)
        arguments << QStringLiteral("--keyboard-interactive");
    if (options.storeShort)
        arguments << QStringLiteral("--store-short");
    // Zero is a real value and is passed on; a negative number leaves the option out. The same
    // holds for dropAfter.
    if (options.stallAfter >= 0)
        arguments << QStringLiteral("--stall-after") << QString::number(options.stallAfter);
    if (options.dropAfter >= 0)
        arguments << QStringLiteral("--drop-after") << QString::number(options.dropAfter);
    const QByteArray first = StartTestScript(m_process, QStringLiteral(TARVEX_TEST_SUPPORT_DIR "/sftpserver.py"),
                                             arguments, m_error);
    if (first.isEmpty()) {
        m_error += QStringLiteral(" (is python3-asyncssh installed?)");
        return;
    }
    const QString line = QString::fromUtf8(first).trimmed();
    if (line.startsWith(QStringLiteral("PORT ")))
        m_port = quint16(line.mid(5).toUInt());
    // Reached with 0 when the line lacks "PORT " or its number cannot be parsed; the line itself
    // goes into the message.
    if (m_port == 0)
        m_error = QStringLiteral("unexpected first line of the SFTP test server: ") + line;
}

SftpTestServer::~SftpTestServer()
{
    StopTestScript(m_process);
}

QString SftpTestServer::knownHostsLine() const
{
    // publicLine already holds the key type and the key, so putting the host name in front makes a
    // complete known_hosts entry.
    return KnownHostsName(m_port) + u' ' + m_hostKey.publicLine;
}

QString SftpTestServer::localPath(const QString &remotePath) const
{
    // "/a.txt" and "a.txt" both lead to root/a.txt.
    return m_folder.filePath(QStringLiteral("root")) + (remotePath.startsWith(u'/') ? QString() : QStringLiteral("/"))
           + remotePath;
}

// --- OpenSSH --------------------------------------------------------------------------------

SshdTestServer::SshdTestServer(const QString &authorizedKeyLine)
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/sshd"))) {
        m_error = QStringLiteral("/usr/sbin/sshd is missing (openssh-server)");
        return;
    }
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_folder.errorString();
        return;
    }
    m_hostKey = MakeSshTestKey(m_folder.path(), QStringLiteral("host_key"));
    if (m_hostKey.privatePath.isEmpty()) {
        m_error = QStringLiteral("ssh-keygen could not make a host key");
        return;
    }
    WriteBytes(m_folder.filePath(QStringLiteral("authorized_keys")), authorizedKeyLine.toUtf8() + '\n');
    QTcpServer probe; // a free port, handed to sshd
    if (!probe.listen(QHostAddress::LocalHost)) {
        m_error = QStringLiteral("no free port");
        return;
    }
    // Read before close(), after which serverPort() would return 0; the probe must then let go of
    // the port so that sshd can bind it.
    const quint16 port = probe.serverPort();
    probe.close();
    // m_port takes the number only once sshd has reported that it listens.
    if (start(port))
        m_port = port;
}

bool SshdTestServer::start(quint16 port)
{
    const QString config = m_folder.filePath(QStringLiteral("sshd_config"));
    const QString folder = m_folder.path();
    // The configuration names every file itself; StrictModes is off because the temporary
    // folder lies under /tmp, which everybody may write.
    WriteBytes(config, QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3/sshd.pid\n"
                                      "AuthorizedKeysFile %3/authorized_keys\nStrictModes no\nUsePAM no\n"
                                      "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                      "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\n"
                                      "AllowUsers %4\nSubsystem sftp internal-sftp\nLogLevel INFO\n")
                           .arg(port)
                           .arg(m_hostKey.privatePath, folder, user())
                           .toUtf8());
    // The wrapper ends sshd when its input closes, so sshd never outlives the test.
    QString command = QStringLiteral("/usr/sbin/sshd -D -e -f '%1' & pid=$!; cat >/dev/null; kill $pid").arg(config);
    QStringList arguments{QStringLiteral("-c"), command};
    QString program = QStringLiteral("/bin/sh");
    // As root, sshd wants its privilege separation folder /run/sshd. A mount namespace of its own
    // with a fresh tmpfs on /run provides it without changing the machine's real /run.
    if (::geteuid() == 0) {
        program = QStringLiteral("unshare");
        arguments = QStringList{QStringLiteral("--mount"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("mount -t tmpfs sshd-run /run && mkdir -m 755 /run/sshd && ") + command};
    }
    // With -e sshd logs to its error stream; merging the channels lets the loop below find the
    // start message and puts the log into m_error on failure.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    const QDeadlineTimer deadline(SshdStartTimeoutMs);
    QByteArray output;
    // The output is collected across reads because the message can arrive in pieces.
    while (!output.contains("Server listening")) {
        // Each wait gets only the time left, so the whole start is limited to 15 seconds however
        // many log lines come in. An early exit of the process ends the loop as well.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning
            || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            output += m_process.readAll();
            m_error = QStringLiteral("sshd did not start: ") + QString::fromLocal8Bit(output.trimmed());
            return false;
        }
        output += m_process.readAll();
    }
    return true;
}

SshdTestServer::~SshdTestServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing the input ends the wrapper's cat, and the shell then goes on to its kill command. If
    // that takes more than 5 seconds the wrapper itself is killed, so the destructor waits about
    // 10 seconds at worst.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(StopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(StopTimeoutMs);
    }
}

QString SshdTestServer::user() const
{
    return CurrentUser();
}

QString SshdTestServer::knownHostsLine() const
{
    return KnownHostsName(m_port) + u' ' + m_hostKey.publicLine;
}

// The old HOME is saved in the initializer, before the body replaces it. The variable belongs to
// the whole process, and child processes started meanwhile inherit the temporary folder.
EmptyKnownHostsHome::EmptyKnownHostsHome() : m_oldHome(qgetenv("HOME"))
{
    QDir(m_home.path()).mkpath(QStringLiteral(".ssh"));
    // A failed write only warns, so the test goes on with the new HOME.
    if (!WriteBytes(knownHostsPath(), QByteArray()))
        qWarning("cannot write %s", qPrintable(knownHostsPath()));
    qputenv("HOME", QFile::encodeName(m_home.path()));
}

EmptyKnownHostsHome::~EmptyKnownHostsHome()
{
    qputenv("HOME", m_oldHome);
}
