#pragma once

#include "engine/uploadtransport.h"
#include "settings/settingsfile.h"

#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

#include <memory>

// Tries a job's connection without uploading anything: connects with the client of the job's
// protocol and its values (server, port, account; for FTP passive mode, security and pinned
// fingerprint, for SFTP the pinned host key and the key file), logs in, quits and reports the
// outcome once through finished(). Every protocol line of the client goes out through
// protocolLine() as it happens (nothing secret in them).
//
// The whole test is bounded by its time limit; a test still running then is cut off and fails.
// Destroying the object cancels a running test.
class ConnectionTest : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeLimitMs = 30000;

    explicit ConnectionTest(QObject *parent = nullptr);
    ~ConnectionTest() override;

    void setTimeLimit(int milliseconds);
    bool isRunning() const { return m_step != Step::Idle; }

    // Starts the test; false (and nothing happens) while a test is already running.
    bool start(const Job &job);
    // Ends a running test at once: the connection is dropped and nothing is reported.
    void cancel();

Q_SIGNALS:
    void protocolLine(const QString &line);
    // ok: logged in. message: on failure the client's failure line without its "! ",
    // otherwise a short confirmation. rejected: the server certificate the check refused, null
    // when the test did not fail on it. rejectedHostKey: the SSH host key the check refused
    // ("ssh-ed25519 SHA256:..."), empty when the test did not fail on it.
    void finished(bool ok, const QString &message, const QSslCertificate &rejected,
                  const QString &rejectedHostKey);

private:
    enum class Step { Idle, LoggingIn, Quitting };

    void onClientFinished(bool ok, const Failure &failure);
    void onTimeLimit();
    void conclude(bool ok, const QString &message);
    void dropClient();

    std::unique_ptr<UploadTransport> m_client;
    QTimer m_timeLimit;
    Step m_step = Step::Idle;
    QString m_outcome;
    bool m_loggedIn = false;
};
