/*
 * Appends stamped lines to a log file and moves full files to numbered names. append() builds the
 * whole line first, because its byte length decides whether rotate() must run before the write.
 * The file is not kept open between calls: each append looks up the size and opens the path anew,
 * so it also counts what other processes wrote.
 */
#include "common/rotatinglogfile.h"

#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The cut comes before the stamp is added and counts UTF-16 units, so the line in bytes can be
// longer than MaxEntryChars.
QString OneLine(const QString &entry)
{
    QString line = entry.left(RotatingLogFile::MaxEntryChars);
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r')
            c = u' ';
    }
    return line;
}

// One write with O_APPEND, so lines of concurrent writers never interleave within a line. The
// file is created owner-only: it names servers, accounts and folders. A symbolic link put in its
// place is not followed (the line is lost instead of landing in whatever the link names).
bool AppendBytes(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    const bool closed = ::close(fd) == 0;
    return written == bytes.size() && closed;
}

qint64 FileSize(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : 0;
}

} // namespace

RotatingLogFile::RotatingLogFile(const QString &path, qint64 maxBytes, int keptFiles)
    : m_path(path), m_maxBytes(maxBytes), m_keptFiles(keptFiles), m_clock(&QDateTime::currentDateTime)
{
}

QString RotatingLogFile::TimeStamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString RotatingLogFile::olderPath(int n) const
{
    return m_path + u'.' + QString::number(n);
}

void RotatingLogFile::append(const QString &entry)
{
    const QByteArray line = (TimeStamp(m_clock()) + u' ' + OneLine(entry) + u'\n').toUtf8();
    const qint64 size = FileSize(m_path);
    // With a limit of 1000 and 950 bytes in the file, a line of 50 still fits and one of 51
    // rotates. An empty or missing file is not rotated, so an oversized line is written anyway.
    if (size > 0 && size + line.size() > m_maxBytes)
        rotate();
    if (!AppendBytes(m_path, line))
        m_failed = true;
}

void RotatingLogFile::rotate()
{
    const QByteArray oldest = QFile::encodeName(olderPath(m_keptFiles - 1));
    ::unlink(oldest.constData());
    // Highest number first, so no rename overwrites a file that has yet to move: with 5 kept files
    // .3 becomes .4, and so on down to the current file becoming .1.
    for (int n = m_keptFiles - 1; n >= 1; --n) {
        const QString from = n == 1 ? m_path : olderPath(n - 1);
        ::rename(QFile::encodeName(from).constData(), QFile::encodeName(olderPath(n)).constData());
    }
    if (m_keptFiles <= 1)
        ::unlink(QFile::encodeName(m_path).constData());
}

QString LogFolderPath()
{
    const QString base = XdgBaseFolder(qEnvironmentVariable("XDG_STATE_HOME"),
                                       QDir::homePath() + QStringLiteral("/.local/state"));
    return WithTrailingSeparator(base) + QStringLiteral("tarvex/");
}

QString LogFolder()
{
    const QString folder = LogFolderPath();
    return MakeOwnerOnlyFolder(folder) ? folder : QString();
}
