#pragma once

#include "common/net/security.h"
#include "settings/scheduleslot.h"

#include <QList>
#include <QString>
#include <QStringList>

enum class JobState { Active, Inactive, SourceMissing };

// The port a blank port field means.
namespace DefaultPorts {
inline constexpr quint16 Ftp = 21;
inline constexpr quint16 ImplicitTls = 990; // FTP with TLS from the first byte
inline constexpr quint16 Sftp = 22;
} // namespace DefaultPorts
// Which protocol a job's uploads use. Key "Protocol": "ftp" (also when absent), "sftp".
enum class JobProtocol { Ftp, Sftp };
// The port after a change of protocol: one left at the old protocol's usual number takes the new
// one's; any other stays.
QString PortFollowingProtocol(const QString &port, JobProtocol from, JobProtocol to);

// One job as the editor and the job run see it. The password is in clear here; it is scrambled
// only inside the file.
struct Job {
    QString Title;
    QString Source;
    QString Server;
    QString Username;
    QString Password;
    QString Port = QString::number(DefaultPorts::Ftp);
    QString Folder;
    bool Subfolders = false;
    bool active = false;
    bool KillSource = false;
    bool Passive = false; // the client opens the data connection; absent in older files: active
    FtpSecurity Security = FtpSecurity::None; // key "Security": "none", "explicit", "implicit"
    QString Fingerprint; // the pinned server certificate's SHA-256; empty: the system's trust
    bool TempName = false; // upload under a temporary name, then rename
    QStringList Slots; // bound slot texts "hh:mm", in slot order

    // SFTP. The FTP keys above (Passive, Security, Fingerprint) stay as they are for an SFTP job
    // and mean nothing to it; a blank port means 22.
    JobProtocol Protocol = JobProtocol::Ftp;
    QString HostKey;       // the pinned SSH host key as `ssh-keygen -lf` prints it; empty: known_hosts
    QString KeyFile;       // a private key in OpenSSH format; empty: password authentication
    QString KeyPassphrase; // in clear here, scrambled in the file like the password

    // Links that are slow, shared or unreliable: files of a folder job over up to this many
    // connections at once, transient failures retried up to this many times per run, and the
    // whole job's sending rate in KiB/s (0: no limit). Absent keys mean one connection, no
    // retry and no limit.
    int Connections = 1;
    int Retries = 0;
    int RateLimit = 0;

    bool IsFolder() const;
};

// The ranges of Job::Connections and Job::Retries.
namespace LinkLimits {
constexpr int MinConnections = 1;
constexpr int MaxConnections = 8;
constexpr int MaxRetries = 10;
} // namespace LinkLimits

struct JobListEntry {
    QString Title;
    QString Source;
    QString Destination; // "Server" + "/" + "Folder"
    bool IsFolder = false;
    JobState State = JobState::Inactive;
};

struct MailSetup {
    QString Host;
    QString Port = QStringLiteral("25");
    QString User;
    QString PW; // in clear
    int authtype = 2; // 0 none, 1 PLAIN, 2 LOGIN, 3 CRAM-MD5
    QString sendto;
    QString replyto;
    QString subject = QStringLiteral("Tarvex (error-mail)");
    QStringList Body;
    bool enabled = false;
    MailSecurity Security = MailSecurity::None; // key "Security": "none", "starttls", "tls"
    QString Fingerprint; // as Job::Fingerprint

    bool operator==(const MailSetup &) const = default;
};

namespace SettingsNames {
inline const QString SchedulerSettings = QStringLiteral("SchedulerSettings");
inline const QString SMTPSettings = QStringLiteral("SMTPSettings");
inline const QString MailSettings = QStringLiteral("MailSettings");
inline const QString TimerSuffix = QStringLiteral(" - Timer");
} // namespace SettingsNames

// The delivery tool's settings file. Every operation opens the file, reads or writes what it
// needs and closes it again; a refused write raises MessageError
// "In <path> kann nicht geschrieben werden". A file that exists but cannot be read reads as
// empty and refuses every write, so its jobs are never written over.
class SettingsFile {
public:
    SettingsFile(); // the file of this run, see ChooseSettingsFile
    explicit SettingsFile(const QString &path);

    static QString SettingsFilePath();
    QString path() const { return m_path; }

    // A job section name: none of the reserved names, not ending in " - Timer" (any case).
    static bool IsReservedName(const QString &title);
    static QString ScheduleSectionOf(const QString &title);
    // A title can name a job section: not empty, not reserved, and nothing a section header
    // line cannot hold ("]", line breaks, blanks at either end).
    static bool CanStoreTitle(const QString &title);
    // The file drops a value's blanks at either end and cannot hold bytes 0, CR or LF, so a
    // password is stored in a scrambled form without them (its UTF-8 bytes, else its
    // Windows-1252 bytes); one that has no such form would not come back, and its save is refused.
    static bool CanStorePassword(const QString &password);

    // Removes the older global schedule's keys; true when they were there and are gone. Keys
    // the file refuses to lose are passed over without a message.
    bool RetireGlobalSchedule();
    QList<JobListEntry> ListJobs(); // also marks the jobs whose source is missing inactive
    QList<JobListEntry> ReadJobList() const; // the same list, the file left untouched
    // Writes "active" = "0" for the listed jobs whose source is missing; the first refused write
    // raises its error and ends the marking.
    void MarkMissingSourcesInactive(const QList<JobListEntry> &jobs);
    bool LoadSchedulerSwitch() const;
    void SaveSchedulerSwitch(bool on);
    Job LoadJob(const QString &title) const;
    bool HasJob(const QString &title) const; // titles compare without letter case
    // The jobs due in a schedule slot ("10:05"), in file order: every section that is neither a
    // schedule section nor "SchedulerSettings" and whose schedule section holds a line ending
    // in the slot text.
    QStringList JobsDueAt(const QString &slotText) const;
    void SaveJob(const Job &job);
    void DeleteJob(const QString &title);
    MailSetup LoadMailSetup() const;
    void SaveMailSetup(const MailSetup &setup);

private:
    QString m_path;
};
