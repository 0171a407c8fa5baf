#include "common/localfile.h"


#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The lease is given back at once; while it is held, a breaking open would signal us, so that
// signal is one whose default action is to be ignored.
bool HeldByWriter(int fd)
{
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        return errno == EAGAIN;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}

int OpenLocalFileExclusive(const QByteArray &path)
{
    // O_NONBLOCK keeps a FIFO from hanging the open; reads block normally afterwards.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (HeldByWriter(fd)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

qint64 Nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity IdentityFrom(const struct stat &info)
{
    return FileIdentity{qint64(info.st_size), Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim),
                        quint64(info.st_ino), quint64(info.st_dev)};
}

} // namespace

std::optional<FileIdentity> FileIdentityOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return IdentityFrom(info);
}

std::optional<FileIdentity> FileIdentityOf(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return IdentityFrom(info);
}
