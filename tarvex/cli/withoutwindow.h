#pragma once

#include "cli/commandline.h"

// Carries out a command that needs no window (service, run, list, --help, --version, a usage
// error) on a QCoreApplication, so it runs without any display. Returns the exit code.
int RunWithoutWindow(const CommandLine &line, int &argc, char **argv);
