#include "pictures.h"
#include "sendrix.h"
#include "terminationsignals.h"
#include "uploadledger.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvex"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarvex"));
    QApplication::setDesktopFileName(QStringLiteral("tarvex"));
    QApplication::setWindowIcon(Pictures::ProgramIcon());
    // The window hides in the notification area while minimized; closing goes through the
    // Exit question, so hiding the last window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    UploadLedger::SetDebugSwitch(UploadLedger::DebugSwitchFromArguments(application.arguments().mid(1)));

    TSendrix window;
    EndOnTerminationSignals([&window] { window.EndProgram(); });
    window.show();
    return application.exec();
}
