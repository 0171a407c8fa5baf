#pragma once

#include "common/net/failure.h"

#include <QString>

// Which failures of a run a retry may overcome, how long the run waits before it, and the line
// that says so. The line never holds "failed" and no text of the server's, so a run saved by
// a retry reads as a good one.
namespace RetryPolicy {

constexpr int FirstWaitSeconds = 2;
constexpr int LongestWaitSeconds = 60;

// What happened, in the words of the retry line, when a retry may overcome it: the connection
// was lost or could not be made, a reply or the data did not come in time, or the server
// answered 421, 425, 426, 450 or 451. Empty for every other failure (a refused login, a
// refused certificate, a missing permission, a local file that cannot be read).
QString transientCause(const Failure &failure);
// The wait before the retry-th retry of a run (counted from 1): 2 s, 4 s, 8 s … at most 60 s.
int waitSeconds(int retry);
// "! Connection lost; retry 1 of 3 in 2 s"
QString retryLine(const QString &cause, int retry, int retries);

} // namespace RetryPolicy
