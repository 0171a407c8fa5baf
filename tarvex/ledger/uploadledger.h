#pragma once

#include <QString>
#include <QStringList>

// The upload ledger: one INI file per local folder ("tarvex.log" beside the files) remembering,
// per job and file, what was last sent, when, and whether it failed. Write failures raise
// MessageError naming the ledger file.
namespace UploadLedger {

enum FlagMode { ClearFlag = 0, SetFlag = 1, ReadFlag = 2 };

// The ledger's file name by the base-name rule ("tarvex" -> "tarvex.log"). Tests may set it.
QString LedgerFileName();
void SetLedgerFileName(const QString &fileName);

// The debug switch: the first program argument is "debug" in any letter case.
bool DebugSwitchFromArguments(const QStringList &arguments); // arguments without the program
void SetDebugSwitch(bool on);
bool DebugSwitch();

QString EntryName(const QString &fileName); // first "[" and first "]" become "!"
QString LedgerPathFor(const QString &filePath);
QString SectionName(const QString &jobName, const QString &filePath);
bool IsLedgerFile(const QString &filePath);

QString GetFileInfo(const QString &filePath);
bool CheckUpload(const QString &filePath, const QString &jobName); // true: skip the file now
void LogUploadResult(const QString &filePath, const QString &jobName, const QString &error);
QString CheckFile(const QString &jobName, const QString &filePath, bool remove, int stopMode,
                  int alwaysMode);

} // namespace UploadLedger
