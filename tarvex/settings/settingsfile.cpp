#include "settings/settingsfile.h"

#include "common/inifile.h"
#include "common/lang.h"
#include "common/messageerror.h"
#include "common/paths.h"
#include "common/scramble.h"
#include "settings/settingslocation.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <optional>

using namespace SettingsNames;

namespace {

constexpr int MaxBodyLines = 1000;
const QString ActiveKey = QStringLiteral("active");
const QString PasswordKey = QStringLiteral("Password");
const QString SecurityKey = QStringLiteral("Security");
const QString FingerprintKey = QStringLiteral("Fingerprint");

template<typename Mode>
using SecurityNames = std::array<std::pair<Mode, QLatin1StringView>, 3>; // plain mode first

constexpr SecurityNames<FtpSecurity> FtpSecurityNames = {{{FtpSecurity::None, QLatin1StringView("none")},
                                                          {FtpSecurity::Explicit, QLatin1StringView("explicit")},
                                                          {FtpSecurity::Implicit, QLatin1StringView("implicit")}}};
constexpr SecurityNames<MailSecurity> MailSecurityNames = {{{MailSecurity::None, QLatin1StringView("none")},
                                                            {MailSecurity::StartTls, QLatin1StringView("starttls")},
                                                            {MailSecurity::Tls, QLatin1StringView("tls")}}};

// An absent or empty value is the plain connection older files mean. A value the program does
// not know asks for some protection, so it reads as the first TLS mode rather than as none: a
// typing error never sends a password in the clear.
template<typename Mode>
Mode SecurityFromText(const QString &text, const SecurityNames<Mode> &names)
{
    if (text.trimmed().isEmpty())
        return Mode::None;
    for (const auto &[mode, name] : names) {
        if (text.trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return mode;
    }
    return names[1].first;
}

template<typename Mode>
QString SecurityText(Mode security, const SecurityNames<Mode> &names)
{
    for (const auto &[mode, name] : names) {
        if (mode == security)
            return name;
    }
    return names[0].second;
}

QString ClearPassword(const QByteArray &stored)
{
    return IniFile::decode(ScrambleText(stored, Unscramble, TarvexScrambleKey()));
}

// The file drops a value's blanks at either end and cannot hold bytes 0, CR or LF.
bool FileCanHold(const QByteArray &value)
{
    const auto isBlank = [](char c) { return QByteArrayView(" \t\v\f").contains(c); };
    return !value.contains('\0') && !value.contains('\r') && !value.contains('\n')
           && (value.isEmpty() || (!isBlank(value.front()) && !isBlank(value.back())));
}

// A password as the file stores it: its UTF-8 bytes scrambled, as ever; where the file cannot
// hold those (with the key, the first byte 0xC2 or 0xC3 of a leading "ä", "ß" or "é" may become
// a line break or a blank), its Windows-1252 bytes scrambled, the form of settings files from
// Windows. Reading needs no mark: like every value of the file, unscrambled bytes that are not
// valid UTF-8 are Windows-1252, and a form is taken only when it reads back as the password.
// Nothing when neither form can be stored.
std::optional<QByteArray> StoredPassword(const QString &password)
{
    for (const QByteArray &clear : {password.toUtf8(), IniFile::encodeWindows1252(password)}) {
        const QByteArray stored = ScrambleText(clear, Scramble, TarvexScrambleKey());
        if (FileCanHold(stored) && ClearPassword(stored) == password)
            return stored;
    }
    return std::nullopt;
}

QByteArray RequireStorableSecret(const QString &secret, const QString &refusal)
{
    const std::optional<QByteArray> stored = StoredPassword(secret);
    if (!stored)
        throw MessageError(refusal);
    return *stored;
}

QByteArray RequireStorablePassword(const QString &password)
{
    return RequireStorableSecret(
        password, LangText(QStringLiteral("This password cannot be stored: in its scrambled form it holds a "
                                          "character that the settings file cannot keep. Please choose another "
                                          "password."),
                           QStringLiteral("Dieses Passwort kann nicht gespeichert werden: verschlüsselt enthält es "
                                          "ein Zeichen, das die Einstellungsdatei nicht aufnehmen kann. Bitte "
                                          "wählen Sie ein anderes Passwort.")));
}

// The value of the first entry named key (letter case aside), empty when there is none.
QString ValueOf(const QList<std::pair<QString, QString>> &entries, const QString &key)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&key](const auto &entry) {
        return entry.first.compare(key, Qt::CaseInsensitive) == 0;
    });
    return found == entries.end() ? QString() : found->second;
}

// The SFTP keys of a job. They are written only once they mean something (an SFTP job, a value
// set) or are in the file already, so an FTP job's section stays as older versions wrote it.
const QString ProtocolKey = QStringLiteral("Protocol");
const QString HostKeyKey = QStringLiteral("HostKey");
const QString KeyFileKey = QStringLiteral("KeyFile");
const QString KeyPassphraseKey = QStringLiteral("KeyPassphrase");

// An absent or empty value is FTP, as in older files. A value the program does not know reads as
// SFTP: a typing error then never sends a password in the clear.
JobProtocol ProtocolFromText(const QString &text)
{
    const QString name = text.trimmed();
    return name.isEmpty() || name.compare(u"ftp", Qt::CaseInsensitive) == 0 ? JobProtocol::Ftp : JobProtocol::Sftp;
}

QString ProtocolText(JobProtocol protocol)
{
    return protocol == JobProtocol::Sftp ? QStringLiteral("sftp") : QStringLiteral("ftp");
}

QByteArray RequireStorablePassphrase(const QString &passphrase)
{
    return RequireStorableSecret(
        passphrase, LangText(QStringLiteral("This key passphrase cannot be stored: in its scrambled form it "
                                            "holds a character that the settings file cannot keep."),
                             QStringLiteral("Diese Passphrase des Schlüssels kann nicht gespeichert werden: "
                                            "verschlüsselt enthält sie ein Zeichen, das die Einstellungsdatei "
                                            "nicht aufnehmen kann.")));
}

void ReadSftpKeys(const IniFile &ini, Job &job)
{
    const QString &title = job.Title;
    job.Protocol = ProtocolFromText(ini.readString(title, ProtocolKey));
    job.HostKey = ini.readString(title, HostKeyKey);
    job.KeyFile = ini.readString(title, KeyFileKey);
    job.KeyPassphrase = ClearPassword(ini.readBytes(title, KeyPassphraseKey));
    if (job.Protocol == JobProtocol::Sftp && !ini.keyExists(title, QStringLiteral("Port")))
        job.Port.clear(); // blank: the SFTP port
}

void WriteSftpKeys(IniFile &ini, const Job &job, const QByteArray &storedPassphrase)
{
    const QString &title = job.Title;
    const auto meant = [&ini, &title](bool set, const QString &key) { return set || ini.keyExists(title, key); };
    if (meant(job.Protocol != JobProtocol::Ftp, ProtocolKey))
        ini.writeString(title, ProtocolKey, ProtocolText(job.Protocol));
    if (meant(!job.HostKey.isEmpty(), HostKeyKey))
        ini.writeString(title, HostKeyKey, job.HostKey);
    if (meant(!job.KeyFile.isEmpty(), KeyFileKey))
        ini.writeString(title, KeyFileKey, job.KeyFile);
    if (meant(!storedPassphrase.isEmpty(), KeyPassphraseKey))
        ini.writeBytes(title, KeyPassphraseKey, storedPassphrase);
}

bool SourceExists(const QString &source)
{
    const QFileInfo info(source);
    return !source.isEmpty() && (IsFolderPath(source) ? info.isDir() : info.isFile());
}

QStringList SlotsInScheduleSection(const IniFile &ini, const QString &section)
{
    QList<bool> bound(ScheduleSlot::Count, false);
    for (const auto &[key, value] : ini.sectionEntries(section)) {
        const ScheduleSlot slot = ScheduleSlot::fromText(value);
        if (key.compare(u"LastRun", Qt::CaseInsensitive) != 0 && slot.isValid())
            bound[slot.index()] = true;
    }
    QStringList slots;
    for (qsizetype i = 0; i < bound.size(); ++i) {
        if (bound[i])
            slots << SlotTexts()[i];
    }
    return slots;
}

// A key that cannot be deleted is passed over without a message; tells whether it is gone.
bool DeleteKeyIfAllowed(IniFile &ini, const QString &section, const QString &key)
{
    try {
        ini.deleteKey(section, key);
        return true;
    } catch (const MessageError &) {
        return false;
    }
}

// The link keys as the job reads them. A value out of range reads as its nearest bound, so a
// typing error never asks for more connections or retries than the program allows; one that is
// no number at all, like a RateLimit of 0 or below, reads as the key's absence: one connection,
// no retry, no limit.
void readLinkKeys(const IniFile &ini, const QString &title, Job &job)
{
    job.Connections = std::clamp(ini.readInteger(title, QStringLiteral("Connections"), LinkLimits::MinConnections),
                                 LinkLimits::MinConnections, LinkLimits::MaxConnections);
    job.Retries = std::clamp(ini.readInteger(title, QStringLiteral("Retries"), 0), 0, LinkLimits::MaxRetries);
    job.RateLimit = std::max(ini.readInteger(title, QStringLiteral("RateLimit"), 0), 0);
}

// A link key is written only when its value differs from what its absence means, so a job that
// uses none of them keeps the section older versions wrote.
void writeLinkKey(IniFile &ini, const QString &title, const QString &key, int value, int absentMeans)
{
    if (value != absentMeans)
        ini.writeInteger(title, key, value);
    else if (ini.keyExists(title, key))
        ini.deleteKey(title, key);
}

void writeLinkKeys(IniFile &ini, const Job &job)
{
    writeLinkKey(ini, job.Title, QStringLiteral("Connections"), job.Connections, LinkLimits::MinConnections);
    writeLinkKey(ini, job.Title, QStringLiteral("Retries"), job.Retries, 0);
    writeLinkKey(ini, job.Title, QStringLiteral("RateLimit"), job.RateLimit, 0);
}

bool IsMailSettingKey(const QString &key)
{
    for (const char *name : {"sendto", "replyto", "subject", "enabled"}) {
        if (key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool Job::IsFolder() const
{
    return IsFolderPath(Source);
}

SettingsFile::SettingsFile() : m_path(SettingsFilePath())
{
}

SettingsFile::SettingsFile(const QString &path) : m_path(path)
{
}

QString SettingsFile::SettingsFilePath()
{
    return CurrentSettingsPath();
}

bool SettingsFile::IsReservedName(const QString &title)
{
    for (const QString &reserved : {SchedulerSettings, SMTPSettings, MailSettings}) {
        if (title.compare(reserved, Qt::CaseInsensitive) == 0)
            return true;
    }
    return title.endsWith(TimerSuffix, Qt::CaseInsensitive);
}

QString SettingsFile::ScheduleSectionOf(const QString &title)
{
    return title + TimerSuffix;
}

bool SettingsFile::CanStoreTitle(const QString &title)
{
    if (title.isEmpty() || IsReservedName(title))
        return false;
    if (title.contains(u']') || title.contains(u'\r') || title.contains(u'\n'))
        return false;
    return !title.front().isSpace() && !title.back().isSpace();
}

bool SettingsFile::CanStorePassword(const QString &password)
{
    return StoredPassword(password).has_value();
}

bool SettingsFile::RetireGlobalSchedule()
{
    IniFile ini(m_path, 0600);
    if (!ini.keyExists(SchedulerSettings, QStringLiteral("Hours")))
        return false;
    bool removed = true;
    for (const char *key : {"Hours", "Minutes", "LastRun"})
        removed = DeleteKeyIfAllowed(ini, SchedulerSettings, QLatin1String(key)) && removed;
    return removed;
}

QList<JobListEntry> SettingsFile::ListJobs()
{
    QList<JobListEntry> jobs = ReadJobList();
    MarkMissingSourcesInactive(jobs);
    return jobs;
}

void SettingsFile::MarkMissingSourcesInactive(const QList<JobListEntry> &jobs)
{
    IniFile ini(m_path, 0600);
    for (const JobListEntry &entry : jobs) {
        if (entry.State == JobState::SourceMissing)
            ini.writeBool(entry.Title, ActiveKey, false);
    }
}

QList<JobListEntry> SettingsFile::ReadJobList() const
{
    const IniFile ini(m_path);
    QList<JobListEntry> jobs;
    for (const QString &title : ini.sectionNames()) {
        if (IsReservedName(title))
            continue;
        // One access per job: a list of many jobs would otherwise read the file for every key.
        const auto keys = ini.sectionEntries(title);
        JobListEntry entry;
        entry.Title = title;
        entry.Source = ValueOf(keys, QStringLiteral("Source"));
        entry.Destination = ValueOf(keys, QStringLiteral("Server")) + u'/' + ValueOf(keys, QStringLiteral("Folder"));
        entry.IsFolder = IsFolderPath(entry.Source);
        entry.State = IniFile::parseInteger(ValueOf(keys, ActiveKey).toUtf8(), 0) != 0 ? JobState::Active
                                                                                       : JobState::Inactive;
        if (!SourceExists(entry.Source))
            entry.State = JobState::SourceMissing;
        jobs.append(entry);
    }
    return jobs;
}

QString PortFollowingProtocol(const QString &port, JobProtocol from, JobProtocol to)
{
    const auto usualPort = [](JobProtocol protocol) {
        return QString::number(protocol == JobProtocol::Sftp ? DefaultPorts::Sftp : DefaultPorts::Ftp);
    };
    return from != to && port.trimmed() == usualPort(from) ? usualPort(to) : port;
}

bool SettingsFile::LoadSchedulerSwitch() const
{
    return IniFile(m_path).readBool(SchedulerSettings, ActiveKey, true);
}

void SettingsFile::SaveSchedulerSwitch(bool on)
{
    IniFile(m_path, 0600).writeBool(SchedulerSettings, ActiveKey, on);
}

Job SettingsFile::LoadJob(const QString &title) const
{
    const IniFile ini(m_path);
    Job job;
    job.Title = title;
    job.Server = ini.readString(title, QStringLiteral("Server"));
    job.Username = ini.readString(title, QStringLiteral("Username"));
    job.Port = ini.readString(title, QStringLiteral("Port"), QString::number(DefaultPorts::Ftp));
    job.Folder = ini.readString(title, QStringLiteral("Folder"));
    job.Source = ini.readString(title, QStringLiteral("Source"));
    job.Subfolders = ini.readBool(title, QStringLiteral("Subfolders"), false);
    job.active = ini.readBool(title, ActiveKey, false);
    job.KillSource = ini.readBool(title, QStringLiteral("KillSource"), false);
    job.Passive = ini.readBool(title, QStringLiteral("Passive"), false);
    job.Security = SecurityFromText(ini.readString(title, SecurityKey), FtpSecurityNames);
    job.Fingerprint = ini.readString(title, FingerprintKey);
    job.TempName = ini.readBool(title, QStringLiteral("TempName"), false);
    job.Password = ClearPassword(ini.readBytes(title, PasswordKey));
    readLinkKeys(ini, title, job);
    job.Slots = SlotsInScheduleSection(ini, ScheduleSectionOf(title));
    ReadSftpKeys(ini, job);
    return job;
}

bool SettingsFile::HasJob(const QString &title) const
{
    return !IsReservedName(title) && IniFile(m_path).sectionExists(title);
}

QStringList SettingsFile::JobsDueAt(const QString &slotText) const
{
    const IniFile ini(m_path);
    QStringList due;
    for (const QString &section : ini.sectionNames()) {
        if (section.endsWith(TimerSuffix) || section == SchedulerSettings)
            continue;
        const QStringList lines = ini.sectionLines(section + TimerSuffix);
        if (std::any_of(lines.cbegin(), lines.cend(),
                        [&slotText](const QString &line) { return line.right(5) == slotText; }))
            due.append(section);
    }
    return due;
}

void SettingsFile::SaveJob(const Job &job)
{
    const QByteArray storedPassword = RequireStorablePassword(job.Password);
    const QByteArray storedPassphrase = RequireStorablePassphrase(job.KeyPassphrase);
    IniFile ini(m_path, 0600);
    const QString &title = job.Title;
    ini.writeString(title, QStringLiteral("Source"), job.Source);
    ini.writeString(title, QStringLiteral("Server"), job.Server);
    ini.writeString(title, QStringLiteral("Username"), job.Username);
    ini.writeBytes(title, PasswordKey, storedPassword);
    ini.writeString(title, QStringLiteral("Port"), job.Port);
    ini.writeString(title, QStringLiteral("Folder"), job.Folder);
    ini.writeBool(title, QStringLiteral("Subfolders"), job.Subfolders);
    ini.writeBool(title, ActiveKey, job.active);
    ini.writeBool(title, QStringLiteral("KillSource"), job.KillSource);
    ini.writeBool(title, QStringLiteral("Passive"), job.Passive);
    ini.writeString(title, SecurityKey, SecurityText(job.Security, FtpSecurityNames));
    ini.writeString(title, FingerprintKey, job.Fingerprint);
    ini.writeBool(title, QStringLiteral("TempName"), job.TempName);
    WriteSftpKeys(ini, job, storedPassphrase);
    writeLinkKeys(ini, job);

    const QString schedule = ScheduleSectionOf(title);
    ini.eraseSection(schedule);
    int number = 0;
    for (const QString &slot : SlotTexts()) {
        if (job.Slots.contains(slot))
            ini.writeString(schedule, QStringLiteral("Time-%1").arg(++number), slot);
    }
}

void SettingsFile::DeleteJob(const QString &title)
{
    IniFile(m_path, 0600).eraseSection(title);
}

MailSetup SettingsFile::LoadMailSetup() const
{
    const IniFile ini(m_path);
    MailSetup setup;
    setup.Host = ini.readString(SMTPSettings, QStringLiteral("Host"));
    setup.Port = ini.readString(SMTPSettings, QStringLiteral("Port"), QStringLiteral("25"));
    setup.User = ini.readString(SMTPSettings, QStringLiteral("User"));
    setup.PW = ClearPassword(ini.readBytes(SMTPSettings, QStringLiteral("PW")));
    setup.authtype = ini.readInteger(SMTPSettings, QStringLiteral("authtype"), 2);
    setup.Security = SecurityFromText(ini.readString(SMTPSettings, SecurityKey), MailSecurityNames);
    setup.Fingerprint = ini.readString(SMTPSettings, FingerprintKey);
    setup.sendto = ini.readString(MailSettings, QStringLiteral("sendto"));
    setup.replyto = ini.readString(MailSettings, QStringLiteral("replyto"));
    setup.subject = ini.readString(MailSettings, QStringLiteral("subject"), QStringLiteral("Tarvex (error-mail)"));
    setup.enabled = ini.readBool(MailSettings, QStringLiteral("enabled"), false);
    for (const auto &[key, value] : ini.sectionEntries(MailSettings)) {
        if (!IsMailSettingKey(key))
            setup.Body << value;
    }
    return setup;
}

void SettingsFile::SaveMailSetup(const MailSetup &setup)
{
    const QByteArray storedPassword = RequireStorablePassword(setup.PW);
    IniFile ini(m_path, 0600);
    ini.writeString(SMTPSettings, QStringLiteral("Host"), setup.Host);
    ini.writeString(SMTPSettings, QStringLiteral("Port"), setup.Port);
    ini.writeString(SMTPSettings, QStringLiteral("User"), setup.User);
    ini.writeBytes(SMTPSettings, QStringLiteral("PW"), storedPassword);
    ini.writeInteger(SMTPSettings, QStringLiteral("authtype"), setup.authtype);
    ini.writeString(SMTPSettings, SecurityKey, SecurityText(setup.Security, MailSecurityNames));
    ini.writeString(SMTPSettings, FingerprintKey, setup.Fingerprint);
    ini.writeString(MailSettings, QStringLiteral("sendto"), setup.sendto);
    ini.writeString(MailSettings, QStringLiteral("replyto"), setup.replyto);
    ini.writeString(MailSettings, QStringLiteral("subject"), setup.subject);
    for (int n = 1; n <= MaxBodyLines; ++n) {
        const QString key = QStringLiteral("body-%1").arg(n);
        if (n <= setup.Body.size()) {
            ini.writeString(MailSettings, key, setup.Body[n - 1]);
        } else if (ini.keyExists(MailSettings, key)) {
            DeleteKeyIfAllowed(ini, MailSettings, key);
        } else {
            break;
        }
    }
    ini.writeBool(MailSettings, QStringLiteral("enabled"), setup.enabled);
}
