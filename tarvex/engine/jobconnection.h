#pragma once

#include "settings/settingsfile.h"

#include <QString>

class FtpClient;

// Gives the client everything of a job it needs to connect and log in: server, port, account,
// passive mode, security and pinned fingerprint. The job run and the connection test share it,
// so a test connects exactly as a run would.
void SetConnectionOf(FtpClient &client, const Job &job);

// A protocol line of the client as a log shows it: the PASS line with the password masked.
QString ShownProtocolLine(const QString &line);
