/*
 * Swaps password lines for fixed text, passing others through.
 */
#include "engine/jobconnection.h"

QString ShownProtocolLine(const QString &line)
{
    // The constant mask hides the password's length too.
    return line.startsWith(QStringLiteral("> PASS")) ? QStringLiteral("> PASS *******") : line;
}
