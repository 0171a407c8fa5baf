#include "engine/retrypolicy.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The reply codes that say "not now" rather than "no".
constexpr int TransientCodes[] = {421, 425, 426, 450, 451};

bool startsWithTransientCode(const QString &reason)
{
    static const QRegularExpression code(QStringLiteral("^(\\d{3})(?:[ -]|$)"));
    const QRegularExpressionMatch match = code.match(reason);
    if (!match.hasMatch())
        return false;
    const int number = match.captured(1).toInt();
    return std::find(std::begin(TransientCodes), std::end(TransientCodes), number) != std::end(TransientCodes);
}

// What the socket layer says when a connection cannot be made or breaks; TLS and certificate
// refusals are not among them.
bool isLinkError(const QString &reason)
{
    for (const char *text : {"Connection refused", "Network unreachable", "Network is unreachable",
                             "Host unreachable", "Connection timed out", "Socket operation timed out",
                             "Remote host closed", "Connection reset", "Network operation timed out",
                             "Host not found", "Temporary failure in name resolution"}) {
        if (reason.contains(QLatin1String(text), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

namespace RetryPolicy {

QString transientCause(const Failure &failure)
{
    const QString &reason = failure.reason;
    if (reason == u"426 Timeout" || reason.startsWith(u"Reply failed: not complete within"))
        return QStringLiteral("No reply in time");
    if (reason.startsWith(u"The server closed the connection") || reason.startsWith(u"data connection ended after"))
        return QStringLiteral("Connection lost");
    if (reason.startsWith(u"no data connection"))
        return QStringLiteral("No data connection");
    // The code the client gives a local file it cannot open: no retry makes it readable.
    if (startsWithTransientCode(reason) && !reason.contains(u"Unable to open local file"))
        return QStringLiteral("The server answered ") + reason.left(3);
    if (isLinkError(reason))
        return failure.context.startsWith(u"Connect") ? QStringLiteral("No connection") : QStringLiteral("Connection lost");
    return QString();
}

int waitSeconds(int retry)
{
    int seconds = FirstWaitSeconds;
    for (int n = 1; n < retry && seconds < LongestWaitSeconds; ++n)
        seconds *= 2;
    return std::min(seconds, LongestWaitSeconds);
}

QString retryLine(const QString &cause, int retry, int retries)
{
    return QStringLiteral("! %1; retry %2 of %3 in %4 s").arg(cause).arg(retry).arg(retries).arg(waitSeconds(retry));
}

} // namespace RetryPolicy
