/*
 * Checks host key verification against a known_hosts file: which entries vouch for a key, which
 * fingerprint spellings are accepted, and which key algorithms are asked for first. KeyBlob() and
 * Line() build keys and file lines in the real format, with made-up key bodies. The tests write
 * these to a temporary file, close it, and then let KnownHosts or SshHostKeyCheck read it by path.
 */
#include "common/net/sshhostkey.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// A public key blob as a server offers it: the type and a key body, each with its length.
QByteArray KeyBlob(const QByteArray &type, char fill)
{
    // Four length bytes, most significant first, then the content: "ssh-ed25519" has 11 characters
    // and gets 00 00 00 0b in front.
    const auto field = [](const QByteArray &bytes) {
        QByteArray length(4, '\0');
        qToBigEndian<quint32>(quint32(bytes.size()), length.data());
        return length + bytes;
    };
    return field(type) + field(QByteArray(32, fill));
}

// The type is passed separately from the blob, which carries its own, so that a row can make the
// two disagree.
QByteArray Line(const QByteArray &hosts, const QByteArray &blob, const QByteArray &type = "ssh-ed25519")
{
    return hosts + ' ' + type + ' ' + blob.toBase64() + " comment\n";
}

} // namespace

class SshHostKeyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lists_data();
    void lists();
    void normalizedFingerprint_data();
    void normalizedFingerprint();
    void knownTypesLeadTheAlgorithms();
};

void SshHostKeyTest::lists_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("listed");

    // The key that lists() offers as the server's; the blob there must be built with the same type
    // and fill byte.
    const QByteArray key = KeyBlob("ssh-ed25519", 'a');
    const QByteArray other = KeyBlob("ssh-ed25519", 'b');
    QTest::newRow("name at 22") << Line("files.example.com", key) << "files.example.com" << 22 << true;
    QTest::newRow("name in another case") << Line("Files.Example.COM", key) << "files.EXAMPLE.com" << 22 << true;
    // A name without brackets stands for port 22 only. The bracketed rows below show the
    // counterpart: such an entry holds for its own port and not for 22.
    QTest::newRow("plain name at another port") << Line("files.example.com", key) << "files.example.com" << 2222
                                                << false;
    QTest::newRow("bracketed name at its port") << Line("[files.example.com]:2222", key) << "files.example.com"
                                                << 2222 << true;
    QTest::newRow("bracketed name at 22") << Line("[files.example.com]:2222", key) << "files.example.com" << 22
                                          << false;
    QTest::newRow("one of a list") << Line("a.example.com,files.example.com,10.0.0.1", key) << "10.0.0.1" << 22
                                   << true;
    QTest::newRow("wildcard") << Line("*.example.com", key) << "files.example.com" << 22 << true;
    QTest::newRow("single-character wildcard") << Line("files?.example.com", key) << "files1.example.com" << 22
                                               << true;
    // The exclamation mark excludes a host even though the wildcard in the same list matches it.
    QTest::newRow("negated") << Line("*.example.com,!files.example.com", key) << "files.example.com" << 22 << false;
    QTest::newRow("other host") << Line("files.example.org", key) << "files.example.com" << 22 << false;
    QTest::newRow("other key") << Line("files.example.com", other) << "files.example.com" << 22 << false;
    // The line says ssh-rsa while the blob inside says ssh-ed25519; such an entry vouches for
    // nothing, although host and blob both match.
    QTest::newRow("type field not the blob's") << Line("files.example.com", key, "ssh-rsa") << "files.example.com"
                                               << 22 << false;
    // The same key is listed normally on the next line, but a revocation that covers the host
    // outweighs it.
    QTest::newRow("revoked") << QByteArray("@revoked ") + Line("*", key) + Line("files.example.com", key)
                             << "files.example.com" << 22 << false;
    // A comment, an empty line, a certificate authority, a line with too few fields and one with
    // bad base64: each is passed over without ending the search.
    QTest::newRow("after lines it cannot read")
        << QByteArray("# comment\n\n@cert-authority *.example.com ssh-ed25519 AAAA\nbroken\nfiles ssh-ed25519 !!\n")
               + Line("files.example.com", key)
        << "files.example.com" << 22 << true;
    // The host name does stand in this line, after MaxLineBytes of filling. It would match if the
    // line were read in full, so false shows that it was skipped.
    QTest::newRow("overlong line skipped") << Line(QByteArray(KnownHosts::MaxLineBytes, 'x') + ",files.example.com", key)
                                           << "files.example.com" << 22 << false;
}

void SshHostKeyTest::lists()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, listed);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("known_hosts"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    // Closing writes out what QFile still buffers; KnownHosts opens the file by its path and would
    // otherwise find it incomplete.
    out.close();
    QCOMPARE(KnownHosts(path).lists(host, quint16(port), KeyBlob("ssh-ed25519", 'a')), listed);
}

void SshHostKeyTest::normalizedFingerprint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");

    // 32 bytes of SHA-256 make 43 base64 characters once the padding is left off, which is the
    // normalized form.
    const QString fingerprint = QStringLiteral("SHA256:nivz1ooosD7NMXA9UNfW88PZx/mDSRjHlD5zz9hQ59U");
    QTest::newRow("as printed") << fingerprint << fingerprint;
    QTest::newRow("blanks and padding") << QStringLiteral(" %1= ").arg(fingerprint) << fingerprint;
    // mid(7) cuts off "SHA256:", and without that prefix the kind of hash is not stated, so the
    // text is refused.
    QTest::newRow("no prefix") << fingerprint.mid(7) << QString();
    QTest::newRow("MD5") << QStringLiteral("MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48") << QString();
    QTest::newRow("too short") << fingerprint.chopped(4) << QString();
    // 43 characters, the right length, so only the characters themselves can be the reason for
    // refusal.
    QTest::newRow("not base64") << QStringLiteral("SHA256:%1").arg(QString(43, u'*')) << QString();
}

void SshHostKeyTest::normalizedFingerprint()
{
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QCOMPARE(NormalizedSshFingerprint(text), normalized);
}

// A host listed with an RSA key is asked for RSA first, so it offers the key that is known.
void SshHostKeyTest::knownTypesLeadTheAlgorithms()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("known_hosts"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(Line("files.example.com", KeyBlob("ssh-rsa", 'r'), "ssh-rsa"));
    out.close();

    // This host is not in the file, so the answer is the default order to compare with.
    const QByteArray defaults = SshHostKeyCheck(QString(), path).preferredAlgorithms(QStringLiteral("other"), 22);
    QVERIFY(defaults.startsWith("ssh-ed25519,"));
    const QByteArray known = SshHostKeyCheck(QString(), path).preferredAlgorithms(QStringLiteral("files.example.com"), 22);
    // One ssh-rsa key can sign with several algorithms, so all three RSA names move to the front,
    // SHA-2 before the old ssh-rsa.
    QVERIFY(known.startsWith("rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,"));
    // An equal count shows that the list was reordered, with no names repeated at the front or
    // dropped from the end.
    QCOMPARE(known.split(',').size(), defaults.split(',').size());
}

QTEST_GUILESS_MAIN(SshHostKeyTest)
#include "tst_sshhostkey.moc"
