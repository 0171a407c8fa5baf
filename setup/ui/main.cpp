#include "setup/ui/setupwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    SetUpInstallerApplication();
    SetupWindow form;
    form.show();
    return application.exec();
}
