/*
 * Carries out the commands that need no window and returns the process's exit code. Help, version
 * and usage errors are answered before any application object exists. List and status print once
 * and return, while service and run build a command object, start it and then stay in the event
 * loop until it emits finished(). The settings file has to be chosen before any of them reads it.
 */
#include "cli/withoutwindow.h"

#include "cli/consolemessages.h"
#include "cli/joblisting.h"
#include "cli/runcommand.h"
#include "cli/servicemode.h"
#include "cli/statusreport.h"
#include "common/lang.h"
#include "common/signalwatcher.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "settings/settingslocation.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Flushed at once, because standard output to a pipe or file is buffered and its text could
// otherwise come after later lines on standard error.
void Print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int PrintJobList()
{
    // Standard output stays one line per job for scripts; the file's name goes to standard error.
    Print(stderr, SettingsFileLine() + u'\n');
    for (const QString &line : JobListLines(SettingsFile()))
        Print(stdout, line + u'\n');
    return ExitCode::Success;
}

int PrintStatus(const CommandLine &line)
{
    Print(stderr, SettingsFileLine() + u'\n');
    const StatusReport report = ReportStatus(SettingsFile(), RunStatusFile(RunStatusFile::defaultPath()).read());
    // toJson() ends indented text with a line break, so none is added. The plain lines get one
    // after the last line, but an empty job list prints nothing instead of a blank line.
    if (line.json)
        Print(stdout, QString::fromUtf8(report.json));
    else
        Print(stdout, report.lines.join(u'\n') + (report.lines.isEmpty() ? QString() : QStringLiteral("\n")));
    return report.exitCode;
}

// Runs the command object's work on the event loop until it reports its exit code.
template <typename Command>
int RunUntilFinished(Command &command, SignalWatcher &watcher)
{
    // The work has already been started when this connection is made. That loses nothing, since
    // both command classes emit finished() from a zero timer, which fires only once exec() runs;
    // an exit() before exec() would have no effect.
    QObject::connect(&command, &Command::finished, QCoreApplication::instance(), &QCoreApplication::exit);
    QObject::connect(&watcher, &SignalWatcher::terminateRequested, &command, &Command::terminate);
    return QCoreApplication::exec();
}

UploadLedger::LedgerUse LedgerUseOf(const CommandLine &line)
{
    return line.debug ? UploadLedger::LedgerUse::Bypassed : UploadLedger::LedgerUse::Kept;
}

int RunService(const CommandLine &line, ConsoleMessages &messages, LogFiles &logFiles, SignalWatcher &watcher)
{
    ServiceMode service(SettingsFile::SettingsFilePath(), messages, logFiles);
    // Set before start(), which starts the scheduler and with it possible runs.
    service.setLedgerUse(LedgerUseOf(line));
    QObject::connect(&watcher, &SignalWatcher::reloadRequested, &service, &ServiceMode::reload);
    service.start();
    return RunUntilFinished(service, watcher);
}

int RunJobs(const CommandLine &line, ConsoleMessages &messages, LogFiles &logFiles, SignalWatcher &watcher)
{
    RunCommand command(SettingsFile::SettingsFilePath(), messages, logFiles);
    // Both settings come before the run call, because runJob() and runAllActiveJobs() can start
    // the first run before they return.
    command.setMailEnabled(!line.noMail);
    command.setLedgerUse(LedgerUseOf(line));
    if (line.runAll)
        command.runAllActiveJobs();
    else
        command.runJob(line.jobName);
    return RunUntilFinished(command, watcher);
}

} // namespace

int RunWithoutWindow(const CommandLine &line, int &argc, char **argv)
{
    using Command = CommandLine::Command;
    switch (line.command) {
    case Command::Help:
        Print(stdout, UsageText());
        return ExitCode::Success;
    case Command::Version:
        // The version text names the settings file in use, so the file is chosen here too, but
        // with the folder left untouched.
        ChooseSettingsFile(line.configFile, SettingsFolder::Untouched);
        Print(stdout, VersionText() + u'\n' + SettingsFileLine() + u'\n');
        return ExitCode::Success;
    case Command::UsageError:
        Print(stderr, QStringLiteral("tarvex: ") + line.error + QStringLiteral("\n\n") + UsageText());
        return ExitCode::Usage;
    case Command::Window:
    case Command::Service:
    case Command::Run:
    case Command::List:
    case Command::Status:
        break;
    }
    // Needed by the event loop, timers and signals below; it lives in this scope, so it outlives
    // the objects declared after it.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarvex"));
    ChooseSettingsFile(line.configFile, SettingsFolder::Created);
    if (line.command == Command::List)
        return PrintJobList();
    if (line.command == Command::Status)
        return PrintStatus(line);

    // Declared before the messages, which keep a pointer into it, so it is destroyed after them.
    LogFiles logFiles;
    ConsoleMessages messages(logFiles.available() ? &logFiles.ftpFile() : nullptr);
    // A missing log folder is reported, but the command still runs; the messages then have no log
    // file to write to.
    if (!logFiles.available()) {
        messages.report(MessageLevel::Error, LangText(QStringLiteral("The log folder %1 cannot be created."),
                                                      QStringLiteral("Der Log-Ordner %1 kann nicht angelegt werden."))
                                                 .arg(LogFolderPath()));
    }
    SignalWatcher watcher;
    if (line.command == Command::Service)
        return RunService(line, messages, logFiles, watcher);
    return RunJobs(line, messages, logFiles, watcher);
}
