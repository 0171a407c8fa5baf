#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The SHA-256 fingerprint of an SSH public key as `ssh-keygen -lf` prints it: "SHA256:" and
// the base64 of the hash without padding. The key is the wire-format blob a server offers.
QString SshFingerprint(const QByteArray &keyBlob);
// The key type a blob names ("ssh-ed25519"); empty when the blob does not start with one.
QString SshKeyType(const QByteArray &keyBlob);
// A fingerprint as a user stored or typed it, in the form SshFingerprint gives (blanks around
// it and a padding "=" are dropped); empty when the text is not "SHA256:" and 32 bytes.
QString NormalizedSshFingerprint(const QString &text);

// An OpenSSH known_hosts file, read once (it is never written). Entries name their hosts by
// comma-separated patterns ("*" and "?" wildcards, "!" negation) or hashed ("|1|salt|hash");
// a host at port 22 is looked up by its name, at any other port as "[host]:port", like
// OpenSSH does. "@revoked" keys are refused, "@cert-authority" lines are not host keys and are
// skipped, as is every line that cannot be read. At most MaxBytes of the file are read and
// lines longer than MaxLineBytes are skipped.
class KnownHosts {
public:
    static constexpr qint64 MaxBytes = 8 * 1024 * 1024;
    static constexpr qsizetype MaxLineBytes = 16 * 1024;

    static QString DefaultPath(); // ~/.ssh/known_hosts
    explicit KnownHosts(const QString &path); // a missing or unreadable file lists nothing

    // The name OpenSSH looks a host up by: "host" at port 22, "[host]:port" elsewhere.
    static QString EntryName(const QString &host, quint16 port);
    // The key is listed for the host and not revoked.
    bool lists(const QString &host, quint16 port, const QByteArray &keyBlob) const;
    // The key types listed for the host, in the file's order, without repeats.
    QStringList keyTypesFor(const QString &host, quint16 port) const;

private:
    struct Entry {
        QList<QByteArray> patterns;
        QByteArray keyType;
        QByteArray keyBlob;
        bool revoked = false;
    };
    void readLine(const QByteArray &line);
    static bool namesHost(const Entry &entry, const QByteArray &name);

    QList<Entry> m_entries;
};

// Which SSH host key a client accepts, checked before any password or key is sent. With a
// pinned fingerprint exactly that key is accepted; without one, a key known_hosts lists for
// the host. Nothing is ever accepted for lack of an answer.
class SshHostKeyCheck {
public:
    SshHostKeyCheck(const QString &pinnedFingerprint, const QString &knownHostsPath);

    // Empty when the key is accepted, else "host key check failed: <reason> (<type> SHA256:...)".
    QString rejection(const QString &host, quint16 port, const QByteArray &keyBlob) const;
    // The host key algorithms to ask for, best first: those of the key types known_hosts lists
    // for the host lead (so a known host offers its known key), then OpenSSH's default order.
    QByteArray preferredAlgorithms(const QString &host, quint16 port) const;

private:
    QString m_pin;
    QString m_knownHostsPath;
};
