/*
 * Decides whether a server's SSH host key is accepted and which key algorithms to request. Key
 * blobs are compared whole against known_hosts entries or, with a pin, by their SHA-256
 * fingerprint. KnownHosts parses its file in the constructor and answers from the entries
 * afterwards; SshHostKeyCheck builds a new one whenever it consults the file, so changes to
 * known_hosts count from the next call. Lookups go through EntryName, whose lower-cased result is
 * the name that patterns and hashes are tested against.
 */
#include "common/net/sshhostkey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace {

const QByteArray HashedPrefix = QByteArrayLiteral("|1|");
constexpr qsizetype FingerprintHashBytes = 32;

// OpenSSH's client order of host key algorithms (certificates and security keys aside).
const QList<QByteArray> DefaultAlgorithms{
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
    "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};

// The algorithms that use a key of the type; an RSA key signs with SHA-2 as well.
QList<QByteArray> AlgorithmsOf(const QByteArray &keyType)
{
    if (keyType == "ssh-rsa")
        return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
    return {keyType};
}

// OpenSSH's pattern match: "*" any run of characters, "?" any one character.
bool WildcardMatch(const char *pattern, const char *text)
{
    for (;; ++pattern, ++text) {
        if (*pattern == '*') {
            while (*pattern == '*')
                ++pattern;
            if (*pattern == '\0')
                return true;
            // Tries the rest of the pattern at each position left: for "a*c" and "abbc", "c" fails
            // at both "b" and then fits. Reaching the end means no match, since the rest begins
            // with something that needs a character.
            for (; *text != '\0'; ++text) {
                if (WildcardMatch(pattern, text))
                    return true;
            }
            return false;
        }
        if (*text == '\0')
            return *pattern == '\0';
        if (*pattern != '?' && *pattern != *text)
            return false;
    }
}

// The salt is the HMAC key and the host name the message, so a hashed entry can only be tested
// against one full name, not by wildcard.
bool HashedNameMatch(const QByteArray &pattern, const QByteArray &name)
{
    const QList<QByteArray> parts = pattern.mid(HashedPrefix.size()).split('|');
    if (parts.size() != 2)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[0]);
    const QByteArray hash = QByteArray::fromBase64(parts[1]);
    return !salt.isEmpty()
           && QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1) == hash;
}

} // namespace

QString SshFingerprint(const QByteArray &keyBlob)
{
    const QByteArray hash = QCryptographicHash::hash(keyBlob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:")
           + QString::fromLatin1(hash.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

// Reads the length-prefixed string at the start of the blob: 00 00 00 0b followed by "ssh-ed25519"
// gives that name of 11 bytes.
QString SshKeyType(const QByteArray &keyBlob)
{
    constexpr qsizetype LengthBytes = 4;
    constexpr quint32 MaxTypeLength = 64;
    if (keyBlob.size() < LengthBytes)
        return QString();
    const quint32 length = qFromBigEndian<quint32>(keyBlob.constData());
    if (length == 0 || length > MaxTypeLength || length > quint32(keyBlob.size() - LengthBytes))
        return QString();
    const QByteArray type = keyBlob.mid(LengthBytes, length);
    for (const char c : type) {
        if (c <= ' ' || c > '~')
            return QString();
    }
    return QString::fromLatin1(type);
}

QString NormalizedSshFingerprint(const QString &text)
{
    QString fingerprint = text.trimmed();
    while (fingerprint.endsWith(u'='))
        fingerprint.chop(1);
    const QString prefix = QStringLiteral("SHA256:");
    if (!fingerprint.startsWith(prefix))
        return QString();
    const QByteArray encoded = fingerprint.mid(prefix.size()).toLatin1();
    // 32 bytes make 43 base64 characters without padding. Decoding and encoding again yields the
    // form SshFingerprint gives, which lets rejection() compare plain strings.
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != FingerprintHashBytes)
        return QString();
    return prefix
           + QString::fromLatin1(decoded.decoded.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

// --- known_hosts ----------------------------------------------------------------------------

QString KnownHosts::DefaultPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

KnownHosts::KnownHosts(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.read(MaxBytes);
    for (const QByteArray &line : content.split('\n')) {
        if (line.size() <= MaxLineBytes)
            readLine(line.trimmed());
    }
}

void KnownHosts::readLine(const QByteArray &line)
{
    if (line.isEmpty() || line.startsWith('#'))
        return;
    // Tabs and runs of blanks become one blank, so the fields are an optional marker, host
    // patterns, key type and base64 key; a trailing comment is ignored.
    QList<QByteArray> fields = line.simplified().split(' ');
    Entry entry;
    if (fields.first().startsWith('@')) {
        if (fields.first() != "@revoked")
            return; // "@cert-authority": a signing key, not a host key
        entry.revoked = true;
        fields.removeFirst();
    }
    if (fields.size() < 3)
        return;
    entry.patterns = fields[0].split(',');
    entry.keyType = fields[1];
    entry.keyBlob = QByteArray::fromBase64(fields[2]);
    // The type is written twice, in the line and inside the blob; a line where they disagree is
    // dropped, so keyType matches keyBlob in every kept entry.
    if (entry.keyBlob.isEmpty() || SshKeyType(entry.keyBlob).toLatin1() != entry.keyType)
        return;
    m_entries.append(entry);
}

bool KnownHosts::namesHost(const Entry &entry, const QByteArray &name)
{
    bool named = false;
    for (const QByteArray &pattern : entry.patterns) {
        if (pattern.startsWith(HashedPrefix)) {
            named = named || HashedNameMatch(pattern, name);
        } else if (pattern.startsWith('!')) {
            // A negated match overrides the others wherever it stands:
            // "*.example.org,!db.example.org" names web.example.org but not db.example.org.
            if (WildcardMatch(pattern.constData() + 1, name.constData()))
                return false;
        } else {
            named = named || WildcardMatch(pattern.toLower().constData(), name.constData());
        }
    }
    return named;
}

QString KnownHosts::EntryName(const QString &host, quint16 port)
{
    const QString name = host.toLower();
    return port == 22 ? name : QStringLiteral("[%1]:%2").arg(name).arg(port);
}

bool KnownHosts::lists(const QString &host, quint16 port, const QByteArray &keyBlob) const
{
    const QByteArray name = EntryName(host, port).toUtf8();
    // The search goes on after a match, because a later @revoked line with the same key must still
    // win.
    bool listed = false;
    for (const Entry &entry : m_entries) {
        if (entry.keyBlob != keyBlob)
            continue;
        if (entry.revoked)
            return false; // a revoked key is refused for every host
        listed = listed || namesHost(entry, name);
    }
    return listed;
}

QStringList KnownHosts::keyTypesFor(const QString &host, quint16 port) const
{
    const QByteArray name = EntryName(host, port).toUtf8();
    QStringList types;
    for (const Entry &entry : m_entries) {
        const QString type = QString::fromLatin1(entry.keyType);
        if (!entry.revoked && !types.contains(type) && namesHost(entry, name))
            types.append(type);
    }
    return types;
}

// --- the check ------------------------------------------------------------------------------

SshHostKeyCheck::SshHostKeyCheck(const QString &pinnedFingerprint, const QString &knownHostsPath)
    : m_pin(pinnedFingerprint.trimmed()), m_knownHostsPath(knownHostsPath)
{
}

QString SshHostKeyCheck::rejection(const QString &host, quint16 port, const QByteArray &keyBlob) const
{
    const QString fingerprint = SshFingerprint(keyBlob);
    QString reason;
    // A pin replaces known_hosts altogether: a mismatch is final and does not fall back to the
    // file. A pin of blanks was trimmed to nothing and counts as none.
    if (!m_pin.isEmpty()) {
        const QString pin = NormalizedSshFingerprint(m_pin);
        // An unreadable pin normalizes to an empty string, which cannot equal a fingerprint that
        // starts with "SHA256:".
        if (pin == fingerprint)
            return QString();
        reason = pin.isEmpty() ? QStringLiteral("the stored host key is not a SHA256 fingerprint")
                               : QStringLiteral("the server's key is not the stored host key");
    } else {
        if (KnownHosts(m_knownHostsPath).lists(host, port, keyBlob))
            return QString();
        reason = QStringLiteral("%1 is not listed with this key in %2")
                     .arg(KnownHosts::EntryName(host, port), m_knownHostsPath);
    }
    // One arg() call fills all three places at once, so a "%2" inside the reason is not taken for
    // a placeholder.
    return QStringLiteral("host key check failed: %1 (%2 %3)").arg(reason, SshKeyType(keyBlob), fingerprint);
}

QByteArray SshHostKeyCheck::preferredAlgorithms(const QString &host, quint16 port) const
{
    QList<QByteArray> algorithms;
    // A host listed with only an ssh-rsa key gets rsa-sha2-512, rsa-sha2-256 and ssh-rsa first,
    // then ssh-ed25519 and the ECDSA ones. Listed types outside the default list are left out.
    if (m_pin.isEmpty()) {
        for (const QString &type : KnownHosts(m_knownHostsPath).keyTypesFor(host, port)) {
            for (const QByteArray &algorithm : AlgorithmsOf(type.toLatin1())) {
                if (DefaultAlgorithms.contains(algorithm) && !algorithms.contains(algorithm))
                    algorithms.append(algorithm);
            }
        }
    }
    for (const QByteArray &algorithm : DefaultAlgorithms) {
        if (!algorithms.contains(algorithm))
            algorithms.append(algorithm);
    }
    return algorithms.join(',');
}
