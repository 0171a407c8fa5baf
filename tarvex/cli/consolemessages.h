#pragma once

#include "common/rotatinglogfile.h"

#include <QString>

class TextLog;

enum class MessageLevel { Info, Error };

// Where the notes and errors go that the window shows in message boxes, when there is no window:
// one line "time level text" on standard error and the same line in the log file.
class ConsoleMessages {
public:
    explicit ConsoleMessages(RotatingLogFile *logFile = nullptr) : m_logFile(logFile) {}

    void report(MessageLevel level, const QString &text);

    static QString levelText(MessageLevel level); // "INFO", "ERROR"

private:
    RotatingLogFile *m_logFile;
};

// The FTP log and the SMTP log also written to files in the log folder (ftp.log, smtp.log), so
// they outlive the process. Both logs mask passwords before a line reaches them. Empty lines
// only separate runs on screen and are not written.
class LogFiles {
public:
    explicit LogFiles(const QString &folder = LogFolder());

    bool available() const { return !m_folder.isEmpty(); }
    RotatingLogFile &ftpFile() { return m_ftpFile; }
    RotatingLogFile &smtpFile() { return m_smtpFile; }

    void follow(TextLog &ftpLog, TextLog &smtpLog);

private:
    QString m_folder;
    RotatingLogFile m_ftpFile;
    RotatingLogFile m_smtpFile;
};
