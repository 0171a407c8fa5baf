/*
 * Splits fileInfo at its first " - "; without one the date is empty and the whole text counts as
 * the size.
 */
#include "ledger/ledgerentry.h"

namespace {

const QString InfoSeparator = QStringLiteral(" - ");

} // namespace

QString LedgerEntry::fileDate() const
{
    const qsizetype at = fileInfo.indexOf(InfoSeparator);
    return at < 0 ? QString() : fileInfo.left(at);
}

QString LedgerEntry::fileSize() const
{
    const qsizetype at = fileInfo.indexOf(InfoSeparator);
    return at < 0 ? fileInfo : fileInfo.mid(at + InfoSeparator.size());
}
