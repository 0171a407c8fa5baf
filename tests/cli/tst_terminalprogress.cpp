// The command line's progress line: rewritten in place on a terminal (a pseudo-terminal the
// test opens, with a width of its own), never written to a pipe.
#include "cli/terminalprogress.h"

#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

TransferProgress halfOfAFile()
{
    TransferProgress progress;
    progress.file = QStringLiteral("/data/backup-of-the-whole-office.tar");
    progress.sent = 2 << 20;
    progress.total = 4 << 20;
    progress.bytesPerSecond = 1 << 20;
    return progress;
}

// Everything that can be read from the descriptor now.
QByteArray readWaiting(int descriptor)
{
    QByteArray all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n <= 0)
            return all;
        all.append(buffer, n);
    }
}

// A pseudo-terminal pair in raw mode: what the program writes to the terminal side comes out
// of the other side unchanged.
struct PseudoTerminal {
    int controller = -1;
    int terminal = -1;

    explicit PseudoTerminal(unsigned short columns)
    {
        controller = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0)
            return;
        terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY);
        termios mode {};
        ::tcgetattr(terminal, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal, TCSANOW, &mode);
        winsize size {};
        size.ws_col = columns;
        size.ws_row = 24;
        ::ioctl(terminal, TIOCSWINSZ, &size);
        ::fcntl(controller, F_SETFL, O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        ::close(terminal);
        ::close(controller);
    }
    // What the terminal received, once the line discipline has passed it on.
    QByteArray received() const
    {
        QByteArray all;
        const bool any = QTest::qWaitFor([&] {
            all += readWaiting(controller);
            return !all.isEmpty();
        }, 2000);
        return any ? all + readWaiting(controller) : all;
    }
};

} // namespace

class TestTerminalProgress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        qputenv("LANG", QByteArrayLiteral("en_US.UTF-8"));
    }

    void rewrittenInPlaceOnATerminal_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("wide") << 100 << QByteArray("backup-of-the-whole-office.tar   50 %  1.0 MiB/s  0:02 left");
        QTest::newRow("narrow: the name loses its beginning")
            << 40 << QByteArray("\xe2\x80\xa6""ffice.tar   50 %  1.0 MiB/s  0:02 left");
    }
    void rewrittenInPlaceOnATerminal()
    {
        QFETCH(int, columns);
        QFETCH(QByteArray, line);
        PseudoTerminal pty(static_cast<unsigned short>(columns));
        QVERIFY(pty.terminal >= 0);
        TerminalProgress progress(pty.terminal);
        QVERIFY(progress.isTerminal());
        progress.show(halfOfAFile());
        QCOMPARE(pty.received(), "\r" + line + "\x1b[K");
        progress.clear();
        QCOMPARE(pty.received(), QByteArray("\r\x1b[K"));
        // Nothing shown, nothing to take away.
        progress.clear();
        QCOMPARE(readWaiting(pty.controller), QByteArray());
    }

    void nothingWhenTheOutputIsNoTerminal()
    {
        int pipeEnds[2];
        QCOMPARE(::pipe2(pipeEnds, O_NONBLOCK), 0);
        {
            TerminalProgress progress(pipeEnds[1]);
            QVERIFY(!progress.isTerminal());
            progress.show(halfOfAFile());
            progress.clear();
        }
        ::close(pipeEnds[1]);
        QCOMPARE(readWaiting(pipeEnds[0]), QByteArray());
        ::close(pipeEnds[0]);
    }
};

QTEST_GUILESS_MAIN(TestTerminalProgress)
#include "tst_terminalprogress.moc"
