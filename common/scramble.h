#pragma once

#include <QByteArray>
#include <QByteArrayView>

enum ScrambleMode { Unscramble = 0, Scramble = 1 };

// Reversible byte-wise scrambling of stored passwords and setup-list values. Mode 1 scrambles,
// mode 0 unscrambles, any other mode returns the text unchanged.
QByteArray ScrambleText(const QByteArray &text, int mode, QByteArrayView key);

// The keys compiled into the two programs (CMake cache variables).
QByteArrayView TarvexScrambleKey();
QByteArrayView SetupScrambleKey();
