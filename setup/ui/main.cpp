#include "common/signalwatcher.h"
#include "setup/ui/setupwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    SetUpInstallerApplication();
    // SIGTERM, SIGINT and SIGHUP end the installer through its event loop, so that the window's
    // destructor removes the private work folder, as closing it would.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminateRequested, &application, &QCoreApplication::quit);
    QObject::connect(&signalWatcher, &SignalWatcher::reloadRequested, &application, &QCoreApplication::quit);
    SetupWindow form;
    form.show();
    return application.exec();
}
