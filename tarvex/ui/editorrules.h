#pragma once

#include "settings/settingsfile.h"

#include <QList>
#include <QString>
#include <QTime>

#include <functional>

// The rules of the job editor that need no window.

// The input is complete when the job has a source (of the kind chosen), a title the settings
// file can store, every destination field and at least one slot. An SFTP job with a key file
// needs no password, and its port may be blank (22).
bool IsInputComplete(const Job &job);

// The source label's text: the end of the path when it does not fit. widthOf measures a text,
// available is the room up to the label's allowed right edge. A shortened text loses two more
// characters and gets "..." in front.
QString ShortenedCaption(const QString &path, const std::function<int(const QString &)> &widthOf,
                         int available);

// The slot index the schedule list is scrolled to when a job's marks are loaded: the first
// marked slot, then each further marked slot whose hour and minute are each not after those of
// now. -1 when nothing is marked.
int SlotScrollIndex(const QList<int> &markedSlots, QTime now);

QString OverwriteQuestion(const QString &title);
QString DeleteQuestion(const QString &title);
