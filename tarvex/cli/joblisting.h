#pragma once

#include "settings/settingsfile.h"

#include <QString>
#include <QStringList>

// The slots of a job in short form: the preset's name when they are exactly one of the schedule
// presets ("every 15 minutes"), else the slot texts ("06:00 12:00"); "no times" when none.
QString SlotsInShortForm(const QStringList &slots);

// One line per job, in file order: title, kind, state, server and folder, slots; separated by
// tabs so scripts can cut them apart. The settings file is only read.
QStringList JobListLines(const SettingsFile &settings);
