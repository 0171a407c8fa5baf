/*
 * Shifts each byte by a repeating key byte and a counter that restarts after about two thirds of
 * the text; unscrambling needs the same key and applies the opposite shift.
 */
#include "common/scramble.h"

#include "scramblekeys.h"

QByteArray ScrambleText(const QByteArray &text, int mode, QByteArrayView key)
{
    if (text.isEmpty() || key.isEmpty() || (mode != Scramble && mode != Unscramble))
        return text;
    const qsizetype n = text.size();
    const qsizetype counterLength = (2 * n + 1) / 3; // nearest whole number to 2n/3
    QByteArray result(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        const int t = static_cast<unsigned char>(text[i]);
        const int k = static_cast<unsigned char>(key[i % key.size()]);
        const int p = static_cast<int>(i % counterLength) + 1;
        // Text 250, key 10 and counter 1 give 259, kept as 3; back, 3 - 10 + 1 is -6, which the
        // mask turns into 250.
        const int value = mode == Scramble ? t + k - p : t - k + p;
        result[i] = static_cast<char>(static_cast<unsigned char>(value & 0xff));
    }
    return result;
}

QByteArrayView TarvexScrambleKey()
{
    return QByteArrayView(TARVEX_SCRAMBLE_KEY_TEXT);
}

QByteArrayView SetupScrambleKey()
{
    return QByteArrayView(SETUP_SCRAMBLE_KEY_TEXT);
}
