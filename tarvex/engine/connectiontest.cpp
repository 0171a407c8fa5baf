/*
 * Tests a job's server by logging in and quitting again, without a transfer. start() creates the
 * transport, and each finished signal from it moves the step from logging in to quitting to idle.
 * One timer bounds the whole sequence, and conclude() reports the result. The login decides that
 * result; how the QUIT went does not change it.
 */
#include "engine/connectiontest.h"

#include "engine/ftpclient.h"
#include "engine/sftpclient.h"

ConnectionTest::ConnectionTest(QObject *parent) : QObject(parent)
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setInterval(DefaultTimeLimitMs);
    connect(&m_timeLimit, &QTimer::timeout, this, &ConnectionTest::onTimeLimit);
}

ConnectionTest::~ConnectionTest()
{
    if (m_client) {
        // Disconnected first, so that closing cannot call back into an object being destroyed.
        m_client->disconnect(this);
        m_client->close();
    }
}

void ConnectionTest::cancel()
{
    m_timeLimit.stop();
    if (m_client)
        m_client->close();
    m_step = Step::Idle;
}

void ConnectionTest::setTimeLimit(int milliseconds)
{
    m_timeLimit.setInterval(milliseconds);
}

bool ConnectionTest::start(const Job &job)
{
    if (isRunning())
        return false;
    m_outcome.clear();
    m_loggedIn = false;
    dropClient();
    m_client = MakeTransport(job);
    connect(m_client.get(), &UploadTransport::protocolLine, this, &ConnectionTest::protocolLine);
    connect(m_client.get(), &UploadTransport::finished, this, &ConnectionTest::onClientFinished);
    // Step and timer are set before Connect(), so a result reported from inside that call is
    // already handled properly.
    m_step = Step::LoggingIn;
    m_timeLimit.start();
    m_client->Connect();
    return true;
}

// The previous test's client may still be inside the signal that ended it, so it goes later.
void ConnectionTest::dropClient()
{
    if (!m_client)
        return;
    m_client->disconnect(this);
    m_client->close();
    // Ownership passes to the event loop, which deletes the client after the current signal has
    // returned.
    m_client.release()->deleteLater();
}

void ConnectionTest::onClientFinished(bool ok, const Failure &failure)
{
    switch (m_step) {
    case Step::LoggingIn:
        m_loggedIn = ok;
        m_outcome = ok ? QStringLiteral("Logged in to %1").arg(m_client->hostName()) : failure.line();
        // Without a connection there is nothing to quit, so the failure is reported at once.
        if (!ok && !m_client->Connected()) {
            conclude(false, m_outcome);
            return;
        }
        // A refused login leaves the connection open; it is closed politely as well.
        m_step = Step::Quitting;
        m_client->Quit();
        return;
    case Step::Quitting:
        conclude(m_loggedIn, m_outcome);
        return;
    case Step::Idle:
        return;
    }
}

void ConnectionTest::onTimeLimit()
{
    m_client->close();
    // After a login the test has what it wanted; only the QUIT went unanswered.
    if (m_loggedIn)
        conclude(true, m_outcome);
    else
        conclude(false, QStringLiteral("Connection test failed: no answer within %1 s")
                            .arg(m_timeLimit.interval() / 1000));
}

void ConnectionTest::conclude(bool ok, const QString &message)
{
    m_timeLimit.stop();
    // Idle before the signal goes out, so a receiver finds the test over.
    m_step = Step::Idle;
    QSslCertificate rejected;
    QString rejectedHostKey;
    // Only a failed test hands over a rejected certificate or host key, and which one depends on
    // the transport; the other stays empty.
    if (!ok) {
        if (const auto *ftp = qobject_cast<const FtpClient *>(m_client.get()))
            rejected = ftp->rejectedCertificate();
        else if (const auto *sftp = qobject_cast<const SftpClient *>(m_client.get()))
            rejectedHostKey = sftp->rejectedHostKey();
    }
    Q_EMIT finished(ok, message, rejected, rejectedHostKey);
}
