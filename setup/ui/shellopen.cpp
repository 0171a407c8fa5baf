/*
 * Routes both kinds of open request through one function: an installed handler takes them all,
 * otherwise an executable local file is started detached and everything else goes to the desktop.
 */
#include "setup/ui/shellopen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace ShellOpen {
namespace {

std::function<void(const QUrl &, const QString &)> &Handler()
{
    static std::function<void(const QUrl &, const QString &)> handler;
    return handler;
}

void Open(const QUrl &target, const QString &workingFolder)
{
    if (Handler()) {
        Handler()(target, workingFolder);
        return;
    }
    const QFileInfo program(target.toLocalFile());
    // A local file without execute permission, or a folder, fails this test and is opened like a
    // document. Without a working folder, the program runs in its own.
    if (target.isLocalFile() && program.isFile() && program.isExecutable())
        QProcess::startDetached(program.absoluteFilePath(), {},
                                workingFolder.isEmpty() ? program.absolutePath() : workingFolder);
    else
        QDesktopServices::openUrl(target);
}

} // namespace

void OpenFile(const QString &path, const QString &workingFolder)
{
    Open(QUrl::fromLocalFile(path), workingFolder);
}

void OpenUrl(const QUrl &url)
{
    Open(url, QString());
}

void SetHandler(std::function<void(const QUrl &, const QString &)> handler)
{
    Handler() = std::move(handler);
}

} // namespace ShellOpen
