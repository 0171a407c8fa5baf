#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// HOME points to a temporary folder with an empty .ssh/known_hosts while this lives, so no key
// is known to the SSH client; the old HOME comes back in the destructor.
class EmptyKnownHostsHome {
public:
    EmptyKnownHostsHome();
    ~EmptyKnownHostsHome();
    EmptyKnownHostsHome(const EmptyKnownHostsHome &) = delete;
    EmptyKnownHostsHome &operator=(const EmptyKnownHostsHome &) = delete;

    QString knownHostsPath() const { return m_home.filePath(QStringLiteral(".ssh/known_hosts")); }

private:
    QTemporaryDir m_home;
    QByteArray m_oldHome;
};

// An SSH key pair ssh-keygen made for a test.
struct SshTestKey {
    QString privatePath; // empty when ssh-keygen failed
    QString publicLine;  // "ssh-ed25519 AAAA... comment"
    QString fingerprint; // as `ssh-keygen -lf` prints it: "SHA256:..."
};
// Makes a key of the type ("ed25519", "ecdsa", "rsa") named `name` in the folder.
SshTestKey MakeSshTestKey(const QString &folder, const QString &name, const QString &type = QStringLiteral("ed25519"),
                          const QString &passphrase = QString());

// A real SFTP server for tests: Debian's asyncssh run by /usr/bin/python3 on 127.0.0.1 with a
// free port and an Ed25519 host key made for it, serving one user on a temporary root folder.
// It starts in the constructor and stops in the destructor (the script also exits when its
// input closes). When it could not start, port() is 0 and errorText() says why.
class SftpTestServer {
public:
    struct Options {
        QStringList authorizedKeys;       // public key lines that log the user in
        bool keyboardInteractive = false; // the password by keyboard-interactive only
        bool storeShort = false;          // every file stays one byte short
        qint64 stallAfter = -1;           // writes beyond this many bytes of a file are never answered
        qint64 dropAfter = -1;            // the connection is cut at the first write beyond this many
                                          // bytes of a file, once
    };
    explicit SftpTestServer(const Options &options);
    SftpTestServer() : SftpTestServer(Options()) {}
    ~SftpTestServer();
    SftpTestServer(const SftpTestServer &) = delete;
    SftpTestServer &operator=(const SftpTestServer &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString user() const { return QStringLiteral("tester"); }
    QString password() const { return QStringLiteral("s3cret-pw"); }
    QString errorText() const { return m_error; }
    const SshTestKey &hostKey() const { return m_hostKey; }
    QString knownHostsLine() const; // "[127.0.0.1]:<port> <host public key>"
    QString localPath(const QString &remotePath) const; // "/a/f.txt" -> root + "/a/f.txt"

private:
    QTemporaryDir m_folder; // the host key and the served root
    QProcess m_process;
    SshTestKey m_hostKey;
    QString m_error;
    quint16 m_port = 0;
};

// OpenSSH's own sshd on 127.0.0.1 and a free port, with a configuration, host key and
// authorized_keys file of its own in a temporary folder (no system file is read for them or
// changed): key authentication only, for the user running the test, SFTP by internal-sftp.
// Run as root it needs its privilege separation folder /run/sshd, which it gets in a mount
// namespace of its own (unshare), so the system's /run stays as it is. It stops in the
// destructor, and by itself when the test process ends (its wrapper watches its input).
class SshdTestServer {
public:
    explicit SshdTestServer(const QString &authorizedKeyLine);
    ~SshdTestServer();
    SshdTestServer(const SshdTestServer &) = delete;
    SshdTestServer &operator=(const SshdTestServer &) = delete;

    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString user() const;
    QString errorText() const { return m_error; }
    const SshTestKey &hostKey() const { return m_hostKey; }
    QString knownHostsLine() const;

private:
    bool start(quint16 port);

    QTemporaryDir m_folder;
    QProcess m_process;
    SshTestKey m_hostKey;
    QString m_error;
    quint16 m_port = 0;
};
