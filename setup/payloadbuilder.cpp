// tarvex-payload: makes an installer from the setup program and the files it is to install.

#include "common/messageerror.h"
#include "common/scramble.h"
#include "setup/payloadwriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Turns the command line into SetupListSettings and leaves the work to BuildInstaller. The exit
// code is 0 on success, 1 when building raises MessageError and 2 when --setup or --output is
// missing.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Name and version are set before parsing because --version prints them.
    QCoreApplication::setApplicationName(QStringLiteral("tarvex-payload"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVEX_VERSION_TEXT));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Copies the setup program to OUTPUT and appends a payload holding a setup list and the "
        "given files, each under its file name."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption setup(QStringLiteral("setup"), QStringLiteral("The setup program."), QStringLiteral("program"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("The installer to write."), QStringLiteral("file"));
    // The folder is stored as typed. A leading placeholder is replaced only by
    // SetupList::TargetFolder, so it stands for a folder of the machine where the installer runs.
    const QCommandLineOption path(QStringLiteral("path"), QStringLiteral("Target folder, may begin with %WINDOWS%, %SYSTEM%, %PROGRAMS% or %TEMP%."), QStringLiteral("folder"), QStringLiteral("%TEMP%"));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("Caption of the installer window."), QStringLiteral("text"));
    const QCommandLineOption info(QStringLiteral("info"), QStringLiteral("Text shown in the installer window."), QStringLiteral("text"));
    const QCommandLineOption autoStart(QStringLiteral("autostart"), QStringLiteral("File offered for starting after installing."), QStringLiteral("name"));
    const QCommandLineOption locked(QStringLiteral("locked"), QStringLiteral("The target folder cannot be changed."));
    const QCommandLineOption compressed(QStringLiteral("compressed"), QStringLiteral("Show the note that the installer is packed with UPX."));
    parser.addOptions({setup, output, path, title, info, autoStart, locked, compressed});
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("The files to install."), QStringLiteral("file..."));
    // process() ends the program itself for --help, --version and unknown options, so the code
    // below only sees a command line that parsed.
    parser.process(application);

    // QCommandLineParser has no required options, so these two are checked by hand.
    if (!parser.isSet(setup) || !parser.isSet(output)) {
        std::fputs("tarvex-payload: --setup and --output are needed\n", stderr);
        return 2;
    }
    SetupListSettings settings;
    // value() gives the default, or an empty string where there is none, so title, info and
    // autoStart may be empty.
    settings.path = parser.value(path);
    settings.title = parser.value(title);
    settings.info = parser.value(info);
    settings.autoStart = parser.value(autoStart);
    settings.locked = parser.isSet(locked);
    settings.compressed = parser.isSet(compressed);
    // settings.files is left empty, because BuildInstaller fills it from the positional arguments.
    settings.builderVersion = QStringLiteral(TARVEX_VERSION_TEXT);
    try {
        // The key must be the one SetupList::Unscrambled uses, or Path and Title cannot be read
        // back.
        BuildInstaller(parser.value(setup), parser.value(output), settings,
                       parser.positionalArguments(), SetupScrambleKey());
    } catch (const MessageError &error) {
        std::fprintf(stderr, "tarvex-payload: %s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
