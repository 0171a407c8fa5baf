/*
 * Turns the argument words into one CommandLine value in a single pass from left to right. Each
 * word is offered first to the --config handling, then tested for help and version, then read by
 * the rules of the command seen so far. What a word means therefore depends on its position, and
 * two pending flags carry that state: one for the file name --config still needs, one for the job
 * name run still needs. The first word that fits nowhere ends the pass with a usage error. The
 * help text and the check for toolkit options rest on the same command words.
 */
#include "cli/commandline.h"

#include "common/lang.h"

#include <algorithm>

namespace {

bool IsDebugWord(const QString &word)
{
    return word.compare(u"debug", Qt::CaseInsensitive) == 0;
}

// Starts from a fresh CommandLine, so nothing read before the error survives: after "--config
// a.ini foo" the result has an empty configFile.
CommandLine UsageError(const QString &error)
{
    CommandLine result;
    result.command = CommandLine::Command::UsageError;
    result.error = error;
    return result;
}

QString UnknownWord(const QString &word)
{
    return LangText(QStringLiteral("unknown argument: \"%1\""), QStringLiteral("unbekanntes Argument: \"%1\""))
        .arg(word);
}

// UsageError doubles as the answer for "not a command word", which callers rely on. Unlike
// "debug", these words must match in letter case, so "List" is not a command.
CommandLine::Command CommandOf(const QString &word)
{
    using Command = CommandLine::Command;
    if (word == u"service")
        return Command::Service;
    if (word == u"run")
        return Command::Run;
    if (word == u"list")
        return Command::List;
    if (word == u"status")
        return Command::Status;
    if (word == u"--help" || word == u"-h")
        return Command::Help;
    if (word == u"--version")
        return Command::Version;
    return Command::UsageError;
}

// A job name as the settings file holds a title: without blanks at either end.
QString AsStoredTitle(const QString &word)
{
    // Trimming the UTF-8 bytes removes only ASCII white space; QString's own trimmed() would also
    // take other Unicode spaces, such as a no-break space. A word of blanks alone becomes empty
    // and later counts as a missing job name.
    return QString::fromUtf8(word.toUtf8().trimmed());
}

// The words of "run": one job name or --all, and --no-mail.
QString TakeRunWord(CommandLine &line, const QString &word, bool &jobNamePending)
{
    // While the name is pending, nearly every word is accepted as the name, so "run debug" names a
    // job and only "run debug debug" also sets the switch. --no-mail leaves the name pending,
    // which is why "run --no-mail web" works.
    if (jobNamePending && word != u"--all" && word != u"--no-mail") {
        line.jobName = AsStoredTitle(word);
        // A job name and --all exclude each other in either order: "run web --all" fails at --all,
        // and "run --all web" fails at web because no name is pending any more. A repeated --all
        // is refused too.
        jobNamePending = false;
    } else if (word == u"--all" && !line.runAll && line.jobName.isEmpty()) {
        line.runAll = true;
        jobNamePending = false;
    } else if (word == u"--no-mail") {
        line.noMail = true;
    } else if (IsDebugWord(word)) {
        line.debug = true;
    } else {
        return UnknownWord(word);
    }
    // An empty text tells the caller that the word was accepted.
    return {};
}

const QString ConfigOption = QStringLiteral("--config");

// Takes "--config FILE" or "--config=FILE"; true when the word belonged to it.
bool TakeConfigWord(CommandLine &line, const QString &word, bool &fileNamePending)
{
    // The word after --config is taken whatever it looks like, so "--config --help" names a file
    // called "--help". When the option is given twice, the later file replaces the earlier one.
    if (fileNamePending) {
        line.configFile = word;
        fileNamePending = false;
        return true;
    }
    if (word == ConfigOption) {
        fileNamePending = true;
        return true;
    }
    if (word.startsWith(ConfigOption + u'=')) {
        // Everything after the first equals sign belongs to the name: "--config=a=b" gives "a=b".
        // With nothing after it, the next word is taken as the file name, just as after a plain
        // "--config".
        line.configFile = word.mid(ConfigOption.size() + 1);
        fileNamePending = line.configFile.isEmpty();
        return true;
    }
    return false;
}

// The options QGuiApplication and QApplication take, as "-name", "--name" or "-name=value".
bool IsToolkitOption(const QString &word)
{
    static const QStringList names{
        QStringLiteral("platform"),   QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),     QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("reverse"),          QStringLiteral("session"),
        QStringLiteral("display"),    QStringLiteral("geometry"),           QStringLiteral("style"),
        QStringLiteral("stylesheet"), QStringLiteral("widgetcount"),        QStringLiteral("qmljsdebugger"),
        QStringLiteral("nograb"),     QStringLiteral("dograb"),             QStringLiteral("sync")};
    if (!word.startsWith(u'-'))
        return false;
    // Strips one or two dashes and any value before the lookup: "--style=fusion" becomes
    // "style=fusion" and then "style". A value standing as its own word, such as "fusion", has no
    // dash and is not an option itself.
    const QString name = word.mid(word.startsWith(u"--") ? 2 : 1).section(u'=', 0, 0);
    return names.contains(name);
}

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments)
{
    using Command = CommandLine::Command;
    CommandLine line;
    bool commandSeen = false;
    bool jobNamePending = false;
    bool optionsEnded = false; // after "run --" a word is the job name, whatever it looks like
    bool configPending = false;
    for (const QString &word : arguments) {
        if (optionsEnded) {
            // Only one word may follow "--", and none if a name or --all came before it: "run web
            // -- x" is refused at x.
            if (!line.jobName.isEmpty() || line.runAll)
                return UsageError(UnknownWord(word));
            line.jobName = AsStoredTitle(word);
            continue;
        }
        // Comes before the command rules so that "run --config a.ini web" does not use up the
        // pending job name; "web" still fills it.
        if (TakeConfigWord(line, word, configPending))
            continue;
        // Before "run" the separator has no meaning and ends up as an unknown argument.
        if (line.command == Command::Run && word == u"--") {
            optionsEnded = true;
            continue;
        }
        const Command command = CommandOf(word);
        // Returns at once, so later words are not checked: "run web --help foo" shows the help,
        // while "foo --help" has already failed at foo. A job titled "--help" therefore needs "run
        // --".
        if (command == Command::Help || command == Command::Version) {
            line.command = command;
            return line;
        }
        // Within run, a command word has no special meaning: "run list" names a job called "list".
        if (line.command == Command::Run) {
            const QString error = TakeRunWord(line, word, jobNamePending);
            if (!error.isEmpty())
                return UsageError(error);
            continue;
        }
        if (IsDebugWord(word)) {
            line.debug = true;
            continue;
        }
        // Accepted once and only after "status"; a second --json, or one placed earlier, falls
        // through to the usage error below.
        if (line.command == Command::Status && word == u"--json" && !line.json) {
            line.json = true;
            continue;
        }
        // A second command word is refused as well, so "list status" reports "status" as unknown.
        if (commandSeen || command == Command::UsageError)
            return UsageError(UnknownWord(word));
        commandSeen = true;
        line.command = command;
        jobNamePending = command == Command::Run;
    }
    // Checked before the job name, so a bare "run --config" complains about the missing file name.
    if (configPending) {
        return UsageError(LangText(QStringLiteral("--config needs a file name"),
                                   QStringLiteral("--config braucht einen Dateinamen")));
    }
    if (line.command == Command::Run && line.jobName.isEmpty() && !line.runAll) {
        return UsageError(LangText(QStringLiteral("run needs a job name or --all"),
                                   QStringLiteral("run braucht einen Job-Namen oder --all")));
    }
    return line;
}

bool MayHoldToolkitOptions(const QStringList &arguments)
{
    // Help and version count as command words here too: "-style fusion" gives true, "-style fusion
    // --version" gives false.
    const auto isCommand = [](const QString &word) { return CommandOf(word) != CommandLine::Command::UsageError; };
    return std::none_of(arguments.begin(), arguments.end(), isCommand)
           && std::any_of(arguments.begin(), arguments.end(), IsToolkitOption);
}

// Both languages carry the same content and repeat the ExitCode values in words, so a changed
// option or code has to be updated in both texts.
QString UsageText()
{
    return LangText(
        QStringLiteral("Usage: tarvex [debug] [--config FILE] [command]\n"
                       "\n"
                       "Without a command the window starts; it also takes Qt's own options\n"
                       "(-style fusion, -platform offscreen, ...).\n"
                       "\n"
                       "Commands:\n"
                       "  service                 run the scheduler without a window (SIGTERM/SIGINT end it,\n"
                       "                          SIGHUP reads the settings file again)\n"
                       "  run \"<job>\" [--no-mail]  run one job now and print its FTP log\n"
                       "  run [--no-mail] -- \"<job>\"  the same for a job whose title looks like an option\n"
                       "  run --all [--no-mail]   run every active job now, in file order\n"
                       "  list                    show the jobs, their state, server, folder and times\n"
                       "  status [--json]         show how each job's last run ended (--json: as JSON)\n"
                       "  --help                  show this text\n"
                       "  --version               show the version\n"
                       "\n"
                       "  debug                   send every file at every run (the upload ledger is bypassed)\n"
                       "  --no-mail               send no error mail after a failed run\n"
                       "  --config FILE           use FILE as the settings file (default: tarvex.ini beside\n"
                       "                          the program if you can write there, else\n"
                       "                          $XDG_CONFIG_HOME/tarvex/tarvex.ini)\n"
                       "\n"
                       "Exit codes of run: 0 no failure, 1 a run's log reports a failure,\n"
                       "2 usage error or unknown job.\n"
                       "Exit codes of status: 0 every active job's last run was ok, 1 one failed,\n"
                       "2 usage error, 3 unknown (an active job has no run on record, or it was cancelled).\n"
                       "FTP and SMTP logs and status.json: $XDG_STATE_HOME/tarvex/ (default ~/.local/state/tarvex/).\n"),
        QStringLiteral("Aufruf: tarvex [debug] [--config DATEI] [Befehl]\n"
                       "\n"
                       "Ohne Befehl startet das Fenster; es nimmt auch die Optionen von Qt an\n"
                       "(-style fusion, -platform offscreen, ...).\n"
                       "\n"
                       "Befehle:\n"
                       "  service                 den Scheduler ohne Fenster ausführen (SIGTERM/SIGINT beenden,\n"
                       "                          SIGHUP liest die Einstellungsdatei neu)\n"
                       "  run \"<Job>\" [--no-mail]  einen Job sofort ausführen und sein FTP-Log ausgeben\n"
                       "  run [--no-mail] -- \"<Job>\"  ebenso für einen Job, dessen Titel wie eine Option aussieht\n"
                       "  run --all [--no-mail]   alle aktiven Jobs sofort ausführen, in Dateireihenfolge\n"
                       "  list                    die Jobs mit Zustand, Server, Ordner und Zeiten zeigen\n"
                       "  status [--json]         zeigen, wie der letzte Lauf jedes Jobs endete (--json: als JSON)\n"
                       "  --help                  diesen Text zeigen\n"
                       "  --version               die Version zeigen\n"
                       "\n"
                       "  debug                   jede Datei bei jedem Lauf senden (ohne Upload-Protokoll)\n"
                       "  --no-mail               nach einem fehlerhaften Lauf keine Fehler-Mail senden\n"
                       "  --config DATEI          DATEI als Einstellungsdatei nehmen (sonst tarvex.ini neben\n"
                       "                          dem Programm, wenn Sie dort schreiben dürfen, sonst\n"
                       "                          $XDG_CONFIG_HOME/tarvex/tarvex.ini)\n"
                       "\n"
                       "Rückgabewerte von run: 0 kein Fehler, 1 das Log eines Laufs meldet einen Fehler,\n"
                       "2 Aufruffehler oder unbekannter Job.\n"
                       "Rückgabewerte von status: 0 der letzte Lauf jedes aktiven Jobs war ok, 1 einer schlug\n"
                       "fehl, 2 Aufruffehler, 3 unbekannt (ein aktiver Job hat keinen Lauf oder er wurde abgebrochen).\n"
                       "FTP- und SMTP-Logs und status.json: $XDG_STATE_HOME/tarvex/ (sonst ~/.local/state/tarvex/).\n"));
}

QString VersionText()
{
    // The two literals are joined at compile time, so the macro must expand to a string literal.
    return QStringLiteral("Tarvex " TARVEX_VERSION_TEXT);
}
