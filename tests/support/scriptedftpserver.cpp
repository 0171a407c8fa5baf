/*
 * Plays a scripted FTP server on the event loop of its thread, with one current control connection
 * and one data connection at a time. readCommands() records each line and passes it to answer(),
 * which looks up the raw reply and either sends it, opens a passive port or starts a transfer.
 * Uploads end in finishData(), which looks up the "STOR-END" reply. Delays, holds, pacing and
 * repeats rest on timers and stored state, so the event loop must keep running and the script
 * should be set before the client reaches the step concerned.
 */
#include "tests/support/scriptedftpserver.h"

#include <memory>
#include <utility>

ScriptedFtpServer::ScriptedFtpServer(const QHostAddress &address, QObject *parent)
    : QObject(parent)
{
    m_replies = {
        {QStringLiteral("USER"), "331 Password required.\r\n"},
        {QStringLiteral("PASS"), "230 Logged in.\r\n"},
        {QStringLiteral("TYPE"), "200 Type set to I.\r\n"},
        {QStringLiteral("MKD"), "257 Directory created.\r\n"},
        {QStringLiteral("PORT"), "200 PORT command successful.\r\n"},
        {QStringLiteral("EPRT"), "200 EPRT command successful.\r\n"},
        {QStringLiteral("EPSV"), "229 Entering Extended Passive Mode (|||{port}|)\r\n"},
        {QStringLiteral("PASV"), "227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n"},
        {QStringLiteral("STOR"), "150 Ok to send data.\r\n"},
        {QStringLiteral("STOR-END"), "226 Transfer complete.\r\n"},
        {QStringLiteral("QUIT"), "221 Goodbye.\r\n"},
    };
    connect(&m_paceTimer, &QTimer::timeout, this, &ScriptedFtpServer::readData);
    connect(&m_repeatTimer, &QTimer::timeout, this, [this] { send(m_repeated); });
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedFtpServer::acceptControl);
    connect(&m_passiveServer, &QTcpServer::newConnection, this, &ScriptedFtpServer::acceptPassiveData);
    // Port 0 lets the system pick a free one; a failed listen shows in isListening().
    m_server.listen(address, 0);
}

void ScriptedFtpServer::setDataPace(qint64 bytes, int intervalMs)
{
    m_paceBytes = bytes;
    m_paceTimer.setInterval(intervalMs);
}

void ScriptedFtpServer::setSilentAt(const QString &step)
{
    // An empty entry is not the same as a missing one: empty means silence, while a verb without
    // an entry is answered with 502.
    if (step == u"greeting")
        m_greeting.clear();
    else
        m_replies.insert(step, QByteArray());
}

void ScriptedFtpServer::setGreetingRepeat(const QByteArray &raw, int intervalMs)
{
    m_repeated = raw;
    m_repeatTimer.setInterval(intervalMs);
}

void ScriptedFtpServer::acceptControl()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Set before the greeting goes out, because send() writes to m_control; a later client
        // takes the place of an earlier one.
        m_control = socket;
        connect(socket, &QTcpSocket::readyRead, this, &ScriptedFtpServer::readCommands);
        connect(socket, &QTcpSocket::disconnected, &m_repeatTimer, &QTimer::stop);
        send(m_greeting);
        if (!m_repeated.isEmpty())
            m_repeatTimer.start();
    }
}

// Sends a scripted reply, at once or after the verb's delay, or keeps it while the verb is held.
void ScriptedFtpServer::reply(const QString &verb, const QByteArray &raw)
{
    if (verb == m_heldVerb) {
        m_held.append({verb, raw});
        return;
    }
    const int delay = m_delays.value(verb, 0);
    // With no delay the reply leaves within this call, so it keeps its place before the answer to
    // the next command.
    if (delay <= 0) {
        sendReply(verb, raw);
        return;
    }
    QTimer::singleShot(delay, this, [this, verb, raw] { sendReply(verb, raw); });
}

void ScriptedFtpServer::releaseHeld()
{
    // The verb is cleared first, or reply() would put each entry straight back into m_held.
    // Released replies still pass through any delay set for their verb.
    m_heldVerb.clear();
    for (const auto &[verb, raw] : std::exchange(m_held, {}))
        reply(verb, raw);
}

void ScriptedFtpServer::sendReply(const QString &verb, const QByteArray &raw)
{
    // The client may have gone while a delayed or held reply was waiting, and an empty reply means
    // silence; neither emits replySent.
    if (!m_control || raw.isEmpty())
        return;
    send(raw);
    m_control->flush();
    Q_EMIT replySent(verb);
}

void ScriptedFtpServer::readCommands()
{
    // One packet may bring several commands or only part of one; an unfinished line stays in the
    // socket until its end arrives.
    while (m_control && m_control->canReadLine()) {
        const QByteArray raw = m_control->readLine().trimmed();
        const QString line = QString::fromUtf8(raw);
        // The bytes are kept beside the text because decoding replaces invalid UTF-8 and would
        // hide what the client really sent.
        m_rawCommands.append(raw);
        m_commands.append(line);
        const QString verb = line.section(u' ', 0, 0).toUpper();
        answer(verb, line.section(u' ', 1));
    }
}

QByteArray ScriptedFtpServer::scriptedReply(const QString &verb, const QByteArray &unscripted)
{
    if (m_firstReplies.contains(verb))
        return m_firstReplies.take(verb);
    return m_replies.value(verb, unscripted);
}

void ScriptedFtpServer::answer(const QString &verb, const QString &argument)
{
    const QByteArray scripted = scriptedReply(verb, "502 Command not implemented.\r\n");
    if (verb == u"PORT" || verb == u"EPRT") {
        takeDataAddress(verb, argument);
        if (m_strangerFirst)
            sendStranger(scripted);
        else
            send(scripted);
    } else if (verb == u"PASV" || verb == u"EPSV") {
        // A STOR reply such as "150 ..." opens the data connection. One such as "550 ..." goes out
        // as an ordinary reply, with no transfer and no "STOR-END".
        reply(verb, openPassivePort(scripted));
    } else if (verb == u"STOR" && scripted.startsWith('1')) {
        openDataConnection(scripted);
    } else {
        reply(verb, scripted);
        // A silent QUIT leaves the connection open, so the client has to cope with a server that
        // never hangs up.
        if (verb == u"QUIT" && m_control && !scripted.isEmpty())
            m_control->disconnectFromHost();
    }
}

void ScriptedFtpServer::send(const QByteArray &raw)
{
    if (m_control && !raw.isEmpty())
        m_control->write(raw);
}

void ScriptedFtpServer::takeDataAddress(const QString &verb, const QString &argument)
{
    if (verb == u"PORT") {
        const QStringList parts = argument.split(u',');
        if (parts.size() != 6)
            return;
        m_dataAddress = QHostAddress(parts.mid(0, 4).join(u'.'));
        // The last two fields are the high and low byte of the port: "127,0,0,1,200,10" gives 200
        // * 256 + 10 = 51210.
        m_dataPort = quint16(parts[4].toUInt() * 256 + parts[5].toUInt());
        return;
    }
    if (argument.isEmpty())
        return;
    const QStringList parts = argument.split(argument[0]); // |2|address|port|
    // The first character is the delimiter, so "|2|::1|4000|" splits into five parts with an empty
    // one at each end; the address is part 2 and the port part 3.
    if (parts.size() != 5)
        return;
    m_dataAddress = QHostAddress(parts[2]);
    m_dataPort = quint16(parts[3].toUInt());
}

// The stranger connects from another loopback address; the scripted reply is sent once its
// attempt has settled, so the client sees the stranger before the real data connection.
void ScriptedFtpServer::sendStranger(const QByteArray &portReply)
{
    // Shared by both connections below, since a socket that connected can still report an error
    // later, and the client must get only one reply.
    auto replied = std::make_shared<bool>(false);
    const auto replyOnce = [this, replied, portReply] {
        if (!*replied) {
            *replied = true;
            send(portReply);
        }
    };
    m_stranger = new QTcpSocket(this);
    connect(m_stranger, &QTcpSocket::connected, this, replyOnce);
    connect(m_stranger, &QTcpSocket::errorOccurred, this, replyOnce);
    connect(m_stranger, &QTcpSocket::disconnected, this, [this] { m_strangerRefused = true; });
    m_stranger->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    m_stranger->connectToHost(m_dataAddress, m_dataPort);
}

QByteArray ScriptedFtpServer::openPassivePort(const QByteArray &scripted)
{
    if (!scripted.contains("{p1}") && !scripted.contains("{port}"))
        return scripted;
    // The port stays open once created, so a repeated PASV or EPSV names the same one.
    if (!m_passiveServer.isListening())
        m_passiveServer.listen(m_server.serverAddress(), 0);
    const quint16 port = m_passiveServer.serverPort();
    QByteArray reply = scripted;
    // Port 50000 becomes p1 = 195 and p2 = 80, as 195 * 256 + 80 = 50000.
    return reply.replace("{p1}", QByteArray::number(port >> 8))
        .replace("{p2}", QByteArray::number(port & 0xff))
        .replace("{port}", QByteArray::number(port));
}

void ScriptedFtpServer::acceptPassiveData()
{
    while (QTcpSocket *socket = m_passiveServer.nextPendingConnection()) {
        ++m_passiveConnections;
        m_passiveData = socket;
    }
    // The connection and the STOR may come in either order, and the transfer starts when both are
    // there. Clearing the waiting reply keeps another connection from starting the same transfer
    // again.
    if (m_passiveData && !m_waitingPreliminary.isEmpty())
        receiveData(m_passiveData, std::exchange(m_waitingPreliminary, QByteArray()));
}

void ScriptedFtpServer::openDataConnection(const QByteArray &preliminary)
{
    // An open passive port takes precedence over an address from PORT or EPRT. The client may have
    // connected before its STOR, so pending connections are looked at right away.
    if (m_passiveServer.isListening()) {
        m_waitingPreliminary = preliminary;
        acceptPassiveData();
        return;
    }
    auto *socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, [this, preliminary] { send(preliminary); });
    // The empty preliminary keeps receiveData() from replying now; the handler above replies once
    // the connection stands.
    receiveData(socket, QByteArray());
    socket->connectToHost(m_dataAddress, m_dataPort);
}

// Reads the data of a STOR from `socket`; a non-empty preliminary reply is sent at once.
void ScriptedFtpServer::receiveData(QTcpSocket *socket, const QByteArray &preliminary)
{
    m_data.clear();
    m_dataFinished = false;
    m_dataSocket = socket;
    if (m_paceBytes > 0) {
        // Limiting both Qt's buffer and the system's receive buffer makes the sender feel the slow
        // reading; otherwise the data would pile up here and its writes would finish early.
        m_dataSocket->setReadBufferSize(m_paceBytes);
        m_dataSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                      int(m_paceBytes));
        m_paceTimer.start();
    } else {
        connect(m_dataSocket, &QTcpSocket::readyRead, this, &ScriptedFtpServer::readData);
    }
    connect(m_dataSocket, &QTcpSocket::disconnected, this, &ScriptedFtpServer::finishData);
    send(preliminary); // a passive client sends nothing before it
}

void ScriptedFtpServer::readData()
{
    // The pace timer can fire when the socket is already deleted; the QPointer is null then.
    if (!m_dataSocket)
        return;
    m_data += m_paceBytes > 0 ? m_dataSocket->read(m_paceBytes) : m_dataSocket->readAll();
    // A negative limit means none. The check follows the read, so storedData() may hold more than
    // the limit by part of the last chunk.
    if (m_dataLimit >= 0 && m_data.size() >= m_dataLimit) {
        m_dataSocket->abort();
        finishData();
    }
}

void ScriptedFtpServer::finishData()
{
    // abort() in readData() can emit disconnected and get here before the direct call does; the
    // flag keeps "STOR-END" from being answered twice.
    if (m_dataFinished)
        return;
    m_dataFinished = true;
    m_paceTimer.stop();
    if (m_dataSocket) {
        // Bytes may still be buffered when the peer closes, above all with slow reading.
        m_data += m_dataSocket->readAll();
        m_dataSocket->deleteLater();
    }
    Q_EMIT dataReceived();
    reply(QStringLiteral("STOR-END"), scriptedReply(QStringLiteral("STOR-END"), QByteArray()));
}
