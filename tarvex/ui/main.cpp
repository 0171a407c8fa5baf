/*
 * Sets up the application and, before the window exists, the ledger's debug switch from the
 * arguments after the program name, then runs the event loop.
 */
#include "programinfo.h"
#include "sendrix.h"
#include "terminationsignals.h"
#include "uploadledger.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    SetUpApplication();
    UploadLedger::SetDebugSwitch(UploadLedger::DebugSwitchFromArguments(application.arguments().mid(1)));

    TSendrix window;
    EndOnTerminationSignals([&window] { window.EndProgram(); });
    window.show();
    return application.exec();
}
