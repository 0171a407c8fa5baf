#pragma once

#include <QWidget>

class TextLog;

// A log tab: a console that mirrors one capped log (the FTP log, the SMTP log).
class LogPage : public QWidget {
    Q_OBJECT
public:
    // The console is found by memoName.
    LogPage(const QString &memoName, TextLog &log, QWidget *parent = nullptr);

    // Mirrors a further log in a console that is kept hidden (the FTP tab's job log).
    void keepHiddenLog(const QString &memoName, TextLog &log);
};
