#include "textlog.h"

TextLog::TextLog(int cap, QObject *parent) : QObject(parent), m_cap(cap)
{
}

void TextLog::appendCapped(const QString &line)
{
    if (m_lines.size() > m_cap) {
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
