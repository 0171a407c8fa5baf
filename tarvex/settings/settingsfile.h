#pragma once

#include <QList>
#include <QString>
#include <QStringList>

enum class JobState { Active, Inactive, SourceMissing };

// How a job's FTP connection is protected: not at all, AUTH TLS on the normal port, or TLS from
// the first byte (port 990). Key "Security": "none", "explicit", "implicit".
enum class FtpSecurity { None, Explicit, Implicit };
// How the error mail's SMTP connection is protected: not at all, STARTTLS after EHLO, or TLS
// from the first byte (port 465). Key "Security" in [SMTPSettings]: "none", "starttls", "tls".
enum class MailSecurity { None, StartTls, Tls };

// One job as the editor and the job run see it. The password is in clear here; it is scrambled
// only inside the file.
struct Job {
    QString Title;
    QString Source;
    QString Server;
    QString Username;
    QString Password;
    QString Port = QStringLiteral("21");
    QString Folder;
    bool Subfolders = false;
    bool active = false;
    bool KillSource = false;
    bool Passive = false; // the client opens the data connection; absent in older files: active
    FtpSecurity Security = FtpSecurity::None;
    QString Fingerprint; // the pinned server certificate's SHA-256; empty: the system's trust
    bool TempName = false; // upload under a temporary name, then rename
    QStringList Slots; // bound slot texts "hh:mm", in slot order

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
    MailSecurity Security = MailSecurity::None;
    QString Fingerprint; // as Job::Fingerprint

    bool operator==(const MailSetup &) const = default;
};

namespace SettingsNames {
inline const QString SchedulerSettings = QStringLiteral("SchedulerSettings");
inline const QString SMTPSettings = QStringLiteral("SMTPSettings");
inline const QString MailSettings = QStringLiteral("MailSettings");
inline const QString TimerSuffix = QStringLiteral(" - Timer");
} // namespace SettingsNames

// The 288 schedule slot texts "00:00" ... "23:55".
const QStringList &SlotTexts();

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
