// Rewrites and appends to the INI file named by its argument until it is killed. Every value
// it writes is the section's number repeated to a fixed length, so a reader can tell a whole
// value from a cut one.
#include "common/inifile.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

QString ValueFor(int number)
{
    return QString::number(number).repeated(400 / (QString::number(number).size()));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    IniFile ini(app.arguments().at(1));
    std::puts("ready");
    std::fflush(stdout);
    for (int round = 0;; ++round) {
        const int number = round % 200;
        ini.writeString(QStringLiteral("s%1").arg(number), QStringLiteral("k"), ValueFor(number + round));
        ini.writeString(QStringLiteral("n%1").arg(round), QStringLiteral("k"), ValueFor(round));
    }
}
