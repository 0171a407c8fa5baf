#include "common/textlog.h"


namespace {

// Lower-cases the ASCII letters only, so "FAILED" and "Error" match but no locale decides.
QString AsciiLower(QString text)
{
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return text;
}

} // namespace

bool IsFailureLine(const QString &line)
{
    return line.startsWith(QLatin1String("! ")) && AsciiLower(line).contains(QLatin1String("failed"));
}

TextLog::TextLog(int cap, QObject *parent) : QObject(parent), m_cap(cap)
{
}

void TextLog::appendCapped(const QString &line)
{
    // Lines added with append() since (begin and end lines of runs) are taken back here too,
    // so a log that runs all year stays at its cap.
    while (m_lines.size() > m_cap) {
        m_lines.removeFirst();
        Q_EMIT firstLineRemoved();
    }
    append(line);
}

void TextLog::append(const QString &line)
{
    m_lines.append(line);
    Q_EMIT lineAppended(line);
}

void TextLog::clear()
{
    m_lines.clear();
    Q_EMIT cleared();
}
