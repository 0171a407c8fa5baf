#pragma once

#include <functional>

// SIGTERM and SIGINT end the program the way Exit does: the signal handler only writes a byte
// into a pipe (all a handler may safely do); the event loop reads it and calls `end` once.
void EndOnTerminationSignals(std::function<void()> end);
