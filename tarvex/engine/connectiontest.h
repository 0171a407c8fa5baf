#pragma once

#include "engine/ftpclient.h"
#include "settings/settingsfile.h"

#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

// Tries a job's connection without uploading anything: connects with the job's server, port,
// account, passive mode, security and pinned fingerprint, logs in, says QUIT and reports the
// outcome once through finished(). Every protocol line of the FTP client goes out through
// protocolLine() as it happens, the PASS line masked.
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
    // when the test did not fail on it.
    void finished(bool ok, const QString &message, const QSslCertificate &rejected);

private:
    enum class Step { Idle, LoggingIn, Quitting };

    void onClientFinished(bool ok, const Failure &failure);
    void onProtocolLine(const QString &line);
    void onTimeLimit();
    void conclude(bool ok, const QString &message);

    FtpClient m_client;
    QTimer m_timeLimit;
    Step m_step = Step::Idle;
    QString m_lastFailure;
    QString m_outcome;
    bool m_loggedIn = false;
};
