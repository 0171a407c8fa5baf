#pragma once

#include "engine/runstatusfile.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// What "tarvex status" says about the jobs of the settings file, in file order, and its exit
// code: Success when every active job's last run was ok (also when no job is active),
// RunFailed when one of them failed, StatusUnknown when none failed but one has no run on
// record or its last run was cancelled. Inactive jobs are shown but do not count.
struct StatusReport {
    QStringList lines;  // one per job, fields separated by tabs
    QByteArray json;    // {"jobs": [...]}: the recorded run plus "active", or "result": "never"
    int exitCode = 0;
};

StatusReport ReportStatus(const SettingsFile &settings, const QList<RunSummary> &runs);
