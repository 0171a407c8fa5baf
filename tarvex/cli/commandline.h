#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Without a command word the window starts; the word "debug"
// (any letter case) bypasses the upload ledger in every mode.
struct CommandLine {
    enum class Command { Window, Service, Run, List, Status, Help, Version, UsageError };

    Command command = Command::Window;
    bool debug = false;
    bool runAll = false;   // run --all
    bool noMail = false;   // run --no-mail
    bool json = false;     // status --json
    QString jobName;       // run "<job>"
    QString configFile;    // --config FILE: the settings file for every mode
    QString error;         // for UsageError: what was wrong

    bool needsWindow() const { return command == Command::Window; }
};

// Exit codes of the commands.
namespace ExitCode {
constexpr int Success = 0;
constexpr int RunFailed = 1; // a run's log reports a failure
constexpr int Usage = 2;     // a usage error or an unknown job
constexpr int StatusUnknown = 3; // status: an active job has no finished run on record
} // namespace ExitCode

// Reads the arguments (without the program's name). The word right after "run" is the job name
// (unless it is --all or --no-mail), so a job called "debug" can be run too; everywhere else
// "debug" is the switch. After "run --" the next word is the job name, whatever it looks like.
// A job name loses its blanks at either end, as titles do in the settings file.
// "--config FILE" (or "--config=FILE") may stand anywhere before "run --".
CommandLine ParseCommandLine(const QStringList &arguments);

// Whether the words may hold options of the window's toolkit ("-style fusion", "-platform
// offscreen"): no command word is among them and one is an option Qt knows. QApplication takes its
// own options out of the arguments; the words it leaves are read again.
bool MayHoldToolkitOptions(const QStringList &arguments);

QString UsageText();   // the answer to --help
QString VersionText(); // "Tarvex 1.0.0.0"
