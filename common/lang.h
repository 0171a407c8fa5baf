#pragma once

#include <QString>

// The international telephone country code of the user's locale (LC_ALL, else LC_TELEPHONE,
// else LANG). The C/POSIX locale names no country and gives 0.
int GetCountryCode();

// German for users in Switzerland, Austria, Germany and Luxembourg, English for everybody else.
QString LangText(const QString &english, const QString &german);
