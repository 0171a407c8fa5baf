/*
 * Writes, reads and lists files for tests and makes repeatable contents for them.
 */
#include "tests/support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>

bool WriteBytes(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray ReadBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray BinaryContent(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // 13 is odd, so the first 256 bytes take each value once (0, 13, 26, ...). i / 509 shifts the
    // pattern by one every 509 bytes: byte 509 is 6617 + 1, cut to 218.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xFF);
    return bytes;
}

QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    // Rounds up to whole words: 5 bytes need 2 words, of which the last 3 bytes are left out.
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

QStringList FilesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(folder).relativeFilePath(it.next());
        if (QFileInfo(path).fileName() != QStringLiteral("tarvex.log"))
            files << path;
    }
    // QDirIterator promises no order, so sorting makes lists comparable.
    files.sort();
    return files;
}
