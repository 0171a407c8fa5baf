#include "app/deliveryservice.h"
#include "cli/commandline.h"
#include "cli/consolemessages.h"
#include "cli/withoutwindow.h"
#include "common/signalwatcher.h"
#include "ledger/uploadledger.h"
#include "settings/settingslocation.h"
#include "ui/mainwindow.h"
#include "ui/programinfo.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const CommandLine line = ParseCommandLine(arguments); !line.needsWindow() && !MayHoldToolkitOptions(arguments))
        return RunWithoutWindow(line, argc, argv);

    QApplication application(argc, argv); // takes Qt's own options (-style, -platform ...) out of argv
    const CommandLine line = ParseCommandLine(QCoreApplication::arguments().mid(1));
    if (!line.needsWindow())
        return RunWithoutWindow(line, argc, argv); // a word neither tarvex's nor Qt's
    SetUpApplication();
    ChooseSettingsFile(line.configFile, SettingsFolder::Created);

    DeliveryService service(SettingsFile::SettingsFilePath());
    service.runner().setLedgerUse(line.debug ? UploadLedger::LedgerUse::Bypassed : UploadLedger::LedgerUse::Kept);
    LogFiles logFiles;
    logFiles.follow(service.runner().ftpLog(), service.mail().smtpLog());
    service.runner().recordRunsIn(RunStatusFile::defaultPath());
    MainWindow window(service);
    // SIGTERM and SIGINT end the program as Exit does; so does SIGHUP, whose default would end
    // it without closing the FTP session.
    SignalWatcher signalWatcher;
    const auto endProgram = [&window] { window.endOnSignal(); };
    QObject::connect(&signalWatcher, &SignalWatcher::terminateRequested, &window, endProgram);
    QObject::connect(&signalWatcher, &SignalWatcher::reloadRequested, &window, endProgram);
    window.show();
    return application.exec();
}
