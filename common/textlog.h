#pragma once

#include <QObject>
#include <QStringList>

// A log of text lines capped by line count, as the FTP, job and SMTP logs are. The window shows
// it; the logic writes to it. appendCapped() drops the oldest line first when the log already
// holds more than the cap (as many as it is over), append() adds without that check.
class TextLog : public QObject {
    Q_OBJECT
public:
    explicit TextLog(int cap, QObject *parent = nullptr);

    int cap() const { return m_cap; }
    const QStringList &lines() const { return m_lines; }
    QString text() const { return m_lines.join(u'\n'); }
    bool isEmpty() const { return m_lines.isEmpty(); }

    void appendCapped(const QString &line);
    void append(const QString &line);
    void clear();

Q_SIGNALS:
    void firstLineRemoved();
    void lineAppended(const QString &line);
    void cleared();

private:
    int m_cap;
    QStringList m_lines;
};

// A run's own verdict line: a line the program writes itself ("! ", where a server's replies
// come as "< ") that says "failed" in any letter case (ASCII letters only). What a server
// answers never makes a failure, whatever words it uses.
bool IsFailureLine(const QString &line);
