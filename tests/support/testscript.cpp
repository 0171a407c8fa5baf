/*
 * Starts a Python script, waits for its first line and later ends it by closing its input. Output
 * after that line stays in the process for the caller to read.
 */
#include "tests/support/testscript.h"

#include <QDeadlineTimer>

namespace {

constexpr int StartTimeoutMs = 15000;
constexpr int StopTimeoutMs = 5000;

} // namespace

QByteArray StartTestScript(QProcess &process, const QString &script, const QStringList &arguments,
                           QString &error)
{
    // Keeps Python's error messages out of the lines read here and shows them in the test's own
    // output.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + arguments);
    if (!process.waitForStarted(StartTimeoutMs)) {
        error = QStringLiteral("cannot start /usr/bin/python3: ") + process.errorString();
        return {};
    }
    const QDeadlineTimer deadline(StartTimeoutMs);
    // Data may arrive in pieces, so this waits for a whole line against one common deadline.
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime()))) {
            error = script + QStringLiteral(" did not report that it is ready");
            return {};
        }
    }
    return process.readLine();
}

void StopTestScript(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    if (!process.waitForFinished(StopTimeoutMs)) {
        process.kill();
        process.waitForFinished(StopTimeoutMs);
    }
}
