/*
 * Chooses between German and English text by the telephone country code of the user's locale. The
 * locale name comes from the environment; its code is looked up in the C library's locale data
 * first and, when that fails, in the territory part of the name. LangText repeats the lookup on
 * each call, and nothing is kept in between.
 */
#include "common/lang.h"

#include <QByteArray>
#include <QHash>

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace {

// The result when neither lookup gives a code, as for "de" without installed data: the name has no
// territory to read, and 49 makes LangText choose German.
constexpr int FailedLookupCode = 49;

QByteArray TelephoneLocaleName()
{
    for (const char *variable : {"LC_ALL", "LC_TELEPHONE", "LANG"}) {
        const char *value = std::getenv(variable);
        // A variable set to an empty string counts as unset, so the next one is tried.
        if (value && *value)
            return QByteArray(value);
    }
    return QByteArrayLiteral("C");
}

bool NamesNoCountry(const QByteArray &name)
{
    return name == "C" || name == "POSIX" || name.startsWith("C.") || name.startsWith("C@");
}

int ParseCountryCode(const QByteArray &digits, bool *ok)
{
    if (digits.isEmpty() || digits.size() > 3) {
        *ok = false;
        return 0;
    }
    return digits.toInt(ok, 10);
}

// The international prefix from the C library's telephone data of the locale.
int CountryCodeFromLocaleData(const QByteArray &name, bool *ok)
{
    locale_t locale = newlocale(LC_TELEPHONE_MASK, name.constData(), locale_t(nullptr));
    if (!locale) {
        *ok = false;
        return 0;
    }
    // Copied before freelocale, because the returned pointer belongs to the locale.
    const QByteArray prefix(nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, locale));
    freelocale(locale);
    return ParseCountryCode(prefix, ok);
}

// Where the locale's data is not installed, the territory of its name still tells the countries
// whose users get German; other territories get English.
int CountryCodeFromTerritory(const QByteArray &name, bool *ok)
{
    static const QHash<QByteArray, int> germanTerritories = {
        {"CH", 41}, {"AT", 43}, {"DE", 49}, {"LU", 352}};
    const qsizetype underscore = name.indexOf('_');
    const QByteArray territory = underscore < 0 ? QByteArray() : name.mid(underscore + 1, 2);
    *ok = territory.size() == 2;
    // For "de_AT.UTF-8" the territory is "AT" and the result 43; "fr_FR" gives 0 with ok still
    // true, which LangText turns into English.
    return germanTerritories.value(territory.toUpper(), 0);
}

} // namespace

int GetCountryCode()
{
    const QByteArray name = TelephoneLocaleName();
    if (NamesNoCountry(name))
        return 0;
    bool ok = false;
    int code = CountryCodeFromLocaleData(name, &ok);
    if (!ok)
        code = CountryCodeFromTerritory(name, &ok);
    return ok ? code : FailedLookupCode;
}

QString LangText(const QString &english, const QString &german)
{
    switch (GetCountryCode()) {
    case 41:
    case 43:
    case 49:
    case 352:
        return german;
    default:
        return english;
    }
}
