#pragma once

#include "common/ui/aboutbox.h"

#include <QString>

// The four-number version a.b.c.d this program was built as.
QString ProgramVersion();
// The version without its last two numbers: "3.1" for "3.1.0.0".
QString ShortVersion(const QString &version);
// "Tarvex 3.1 - distribution tool" or "Tarvex 3.1 - Auslieferungstool".
QString WindowTitleFor(const QString &version);
// "Tarvex 3.1.0.0", the about box's product line.
QString ProductLineFor(const QString &version);
// What tarvex's about box shows.
AboutBox::Content TarvexAbout();

// The help file beside the executable (installed: in ../share/tarvex/ from it) and the topic of the interface language.
QString HelpFilePath();
QString HelpTopic();


// The application's name ("Tarvex", as the task bar shows it), desktop entry and icon, and that
// hiding the last window does not end it. The window titles are left exactly as set: no
// application display name is appended to them.
void SetUpApplication();
