/*
 * Supplies the maker's name, web address and mail address as fixed strings.
 */
#include "common/maker.h"

QString MakerName()
{
    return QStringLiteral("Tarvex Developers");
}

QString MakerWebAddress()
{
    return QStringLiteral("https://www.example.org/tarvex/");
}

QString MakerMailAddress()
{
    return QStringLiteral("tarvex@example.org");
}
