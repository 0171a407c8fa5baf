#include "setupform.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    SetUpInstallerApplication();
    TSetupForm form;
    form.show();
    return application.exec();
}
