#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The desktop's "open": a program file is started with its working folder, anything else (a
// document, a web or mail address) goes to the user's preferred application.
namespace ShellOpen {

void OpenFile(const QString &path, const QString &workingFolder = QString());
void OpenUrl(const QUrl &url);

// Replaces the desktop for tests: the handler gets every request (local files as file URLs).
// An empty function restores the desktop.
void SetHandler(std::function<void(const QUrl &target, const QString &workingFolder)> handler);

} // namespace ShellOpen
