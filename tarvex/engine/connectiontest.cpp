#include "engine/connectiontest.h"

#include "engine/jobconnection.h"

ConnectionTest::ConnectionTest(QObject *parent) : QObject(parent)
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setInterval(DefaultTimeLimitMs);
    connect(&m_timeLimit, &QTimer::timeout, this, &ConnectionTest::onTimeLimit);
    connect(&m_client, &FtpClient::protocolLine, this, &ConnectionTest::onProtocolLine);
    connect(&m_client, &FtpClient::finished, this, &ConnectionTest::onClientFinished);
}

ConnectionTest::~ConnectionTest()
{
    m_client.disconnect(this);
    m_client.close();
}

void ConnectionTest::cancel()
{
    m_timeLimit.stop();
    m_client.close();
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
    m_lastFailure.clear();
    m_outcome.clear();
    m_loggedIn = false;
    m_client.setJob(job);
    m_step = Step::LoggingIn;
    m_timeLimit.start();
    m_client.Connect();
    return true;
}

void ConnectionTest::onProtocolLine(const QString &line)
{
    if (line.startsWith(u"! "))
        m_lastFailure = line.mid(2);
    Q_EMIT protocolLine(ShownProtocolLine(line));
}

void ConnectionTest::onClientFinished(bool ok, const Failure &failure)
{
    switch (m_step) {
    case Step::LoggingIn:
        m_loggedIn = ok;
        m_outcome = ok ? QStringLiteral("Logged in to %1").arg(m_client.hostName())
                       : (m_lastFailure.isEmpty() ? failure.reason : m_lastFailure);
        if (!ok && !m_client.Connected()) {
            conclude(false, m_outcome);
            return;
        }
        // A refused login leaves the connection open; it is closed politely as well.
        m_step = Step::Quitting;
        m_client.Quit();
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
    m_client.close();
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
    m_step = Step::Idle;
    Q_EMIT finished(ok, message, ok ? QSslCertificate() : m_client.rejectedCertificate());
}
