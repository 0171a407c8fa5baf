#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Test servers written in Python run under /usr/bin/python3 (Debian's modules are seen only by
// it) and print one line when they are ready; they exit when their input closes.

// Starts the script with its arguments and returns the first line it prints, or an empty array
// with `error` saying why.
QByteArray StartTestScript(QProcess &process, const QString &script, const QStringList &arguments,
                           QString &error);
// Closes the script's input and waits for it to end (kills it when it does not).
void StopTestScript(QProcess &process);
