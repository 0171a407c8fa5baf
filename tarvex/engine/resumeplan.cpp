/*
 * Builds random temporary names, recognises them again, and decides what an upload does with a
 * cut-off attempt's file. WithResume is the entry for a run: it hands the ledger's memory and the
 * local file's present identity to PlanResume, which tests the remembered name with IsTempNameOf
 * before a remote path is built from it. Nothing here talks to a server or keeps state.
 */
#include "engine/resumeplan.h"

#include <QRandomGenerator>
#include <QUtf8StringView>

#include <algorithm>

namespace {

constexpr char Separator = '/';
constexpr qsizetype HexDigits = 8;
const QByteArray PartSuffix = QByteArrayLiteral(".part");

QByteArray NameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf(Separator) + 1);
}

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

QByteArray TempNameFor(const QByteArray &hostFile)
{
    // IsTempNameOf demands exactly eight digits, so short numbers are padded: 0xbadc0de prints as
    // "badc0de" and becomes "0badc0de".
    return hostFile + '.'
           + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(HexDigits, '0')
           + PartSuffix;
}

bool IsTempNameOf(const QByteArray &tempName, const QByteArray &hostFile)
{
    const QByteArray base = NameOf(hostFile) + '.';
    // A base of one character is the bare dot of a path with no file name. For "a.txt" the base
    // has 6 characters, so only names of 6 + 8 + 5 = 19 can match.
    if (base.size() < 2 || tempName.size() != base.size() + HexDigits + PartSuffix.size()
        || !tempName.startsWith(base) || !tempName.endsWith(PartSuffix))
        return false;
    const QByteArray digits = tempName.mid(base.size(), HexDigits);
    return std::all_of(digits.begin(), digits.end(), IsLowerHex)
           && !tempName.contains(Separator) && !tempName.contains('\r') && !tempName.contains('\n')
           && !tempName.contains('\0');
}

QByteArray HostNameOfTempName(const QByteArray &tempName)
{
    // The part cut off is 14 characters long (dot, 8 digits, ".part"); the minimum keeps the cut
    // within a shorter name, which the check below then refuses.
    const QByteArray hostName = tempName.chopped(std::min(tempName.size(), 1 + HexDigits + PartSuffix.size()));
    return IsTempNameOf(tempName, hostName) ? hostName : QByteArray();
}

QByteArray TempNameOfPath(const QByteArray &tempPath)
{
    return NameOf(tempPath);
}

ResumePlan PlanResume(const QByteArray &hostFile, const std::optional<PartialUpload> &left,
                      const std::optional<FileIdentity> &now)
{
    if (!left || !IsTempNameOf(left->tempName, hostFile))
        return {};
    const qsizetype slash = hostFile.lastIndexOf(Separator);
    ResumePlan plan;
    // Without a slash lastIndexOf gives -1, so left(0) adds no folder. The leftover is named even
    // when the local file changed or is gone, because it still has to be deleted.
    plan.leftTempFile = hostFile.left(slash + 1) + left->tempName;
    plan.resume = now && *now == left->source;
    return plan;
}

FileUpload WithResume(FileUpload upload, bool resumable, const std::optional<PartialUpload> &left)
{
    if (!upload.tempName || !resumable)
        return upload;
    // The ledger keeps names as text: a name that is no UTF-8 could not be found again.
    upload.keepCutOff = QUtf8StringView(upload.hostPath).isValidUtf8();
    const ResumePlan plan = PlanResume(upload.hostPath, left, FileIdentityOf(upload.localPath));
    upload.leftTempFile = plan.leftTempFile;
    upload.resume = plan.resume;
    return upload;
}
