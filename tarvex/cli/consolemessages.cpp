/*
 * Carries messages and logs out of a process without a window: report writes one line at a time to
 * standard error and an optional log file, and LogFiles copies each non-empty log line to its file
 * as it is appended.
 */
#include "cli/consolemessages.h"

#include "common/textlog.h"

#include <QDateTime>

#include <cstdio>

QString ConsoleMessages::levelText(MessageLevel level)
{
    return level == MessageLevel::Error ? QStringLiteral("ERROR") : QStringLiteral("INFO");
}

void ConsoleMessages::report(MessageLevel level, const QString &text)
{
    QString oneLine = levelText(level) + u' ' + text;
    // Keeps one message on one line; a "\r\n" pair becomes two blanks.
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray line =
        (RotatingLogFile::TimeStamp(QDateTime::currentDateTime()) + u' ' + oneLine + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (m_logFile)
        m_logFile->append(oneLine);
}

LogFiles::LogFiles(const QString &folder)
    : m_folder(folder), m_ftpFile(folder + QStringLiteral("ftp.log")),
      m_smtpFile(folder + QStringLiteral("smtp.log"))
{
}

void LogFiles::follow(TextLog &ftpLog, TextLog &smtpLog)
{
    if (!available())
        return;
    const auto writeTo = [](RotatingLogFile &file) {
        // The connections refer to this object's files and are bound to the logs, so this object
        // must outlive any further appended lines.
        return [&file](const QString &line) {
            if (!line.isEmpty())
                file.append(line);
        };
    };
    QObject::connect(&ftpLog, &TextLog::lineAppended, &ftpLog, writeTo(m_ftpFile));
    QObject::connect(&smtpLog, &TextLog::lineAppended, &smtpLog, writeTo(m_smtpFile));
}
