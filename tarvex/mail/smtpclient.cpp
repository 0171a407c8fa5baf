#include "mail/smtpclient.h"

#include "mail/mailheaders.h"

#include "common/net/porttext.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QMessageAuthenticationCode>

#include <utility>

namespace {

QByteArray Base64(const QByteArray &bytes)
{
    return bytes.toBase64();
}

bool HasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// A body line as it goes on the wire: line breaks inside it become blanks (they could end the
// message early), and a leading "." is doubled.
QString WireBodyLine(QString line)
{
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    if (line.startsWith(u'.'))
        line.prepend(u'.');
    return line;
}

// An EHLO reply names STARTTLS as one of its lines' keyword (RFC 3207).
bool OffersStartTls(const ServerReply &reply)
{
    for (qsizetype i = 1; i < reply.lines.size(); ++i) {
        const QString keyword = reply.lines.at(i).mid(4).section(u' ', 0, 0);
        if (keyword.compare(u"STARTTLS", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

SmtpClient::SmtpClient(QObject *parent)
    : QObject(parent), m_socket(this), m_reader(ReplyReader::Encoding::Latin1, this), m_replyTimer(this)
{
    m_replyTimer.setSingleShot(true);
    setReplyTimeout(DefaultReplyTimeout);
    connect(&m_replyTimer, &QTimer::timeout, this, &SmtpClient::onReplyTimeout);
    connect(&m_reader, &ReplyReader::lineReceived, this,
            [this](const QString &line) { Q_EMIT display(QStringLiteral("< ") + line); });
    connect(&m_reader, &ReplyReader::replyReceived, this, &SmtpClient::handleReply);
    connect(&m_reader, &ReplyReader::replyFailed, this, &SmtpClient::closeSession);
    connect(&m_socket, &QSslSocket::connected, this, &SmtpClient::onConnected);
    connect(&m_socket, &QSslSocket::encrypted, this, &SmtpClient::onEncrypted);
    connect(&m_socket, &QSslSocket::errorOccurred, this, &SmtpClient::onSocketError);
    connect(&m_socket, &QSslSocket::disconnected, this, &SmtpClient::onDisconnected);
}

void SmtpClient::setReplyTimeout(int milliseconds)
{
    m_replyTimer.setInterval(milliseconds);
    m_reader.setTimeout(milliseconds);
}

SmtpClient::~SmtpClient()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

void SmtpClient::setBody(const QStringList &lines)
{
    m_body.clear();
    m_body.reserve(lines.size());
    for (const QString &line : lines)
        m_body << line.left(MaxBodyLineLength);
}

bool SmtpClient::isConnected() const
{
    return m_phase != Phase::Closed && m_phase != Phase::Connecting;
}

bool SmtpClient::refuse(const QString &why)
{
    Q_EMIT display(QStringLiteral("! ") + why);
    return false;
}

bool SmtpClient::startRequest(Request request)
{
    if (isBusy())
        return refuse(QStringLiteral("Command refused: the previous command is still running"));
    if (request != Request::Connect && !isConnected())
        return refuse(QStringLiteral("Command refused: not connected"));
    m_request = request;
    return true;
}

void SmtpClient::finishRequest(bool ok)
{
    m_replyTimer.stop();
    m_phase = Phase::Ready;
    Q_EMIT requestDone(m_request, ok);
}

bool SmtpClient::Connect()
{
    if (isConnected())
        return refuse(QStringLiteral("Connect refused: already connected"));
    if (!startRequest(Request::Connect))
        return false;
    m_rejectedCertificate = QSslCertificate();
    m_offersStartTls = false;
    const std::optional<quint16> port = PortFromText(m_port);
    if (!port) {
        const QString reason = QStringLiteral("Connect failed: invalid port \"%1\"").arg(m_port);
        refuse(reason);
        Q_EMIT sessionFailed(reason);
        return false;
    }
    m_reader.setDevice(&m_socket);
    m_phase = Phase::Connecting;
    m_replyTimer.start();
    m_trust.prepare(m_socket);
    if (m_security == MailSecurity::Tls)
        m_socket.connectToHostEncrypted(m_host, *port);
    else
        m_socket.connectToHost(m_host, *port);
    return true;
}

void SmtpClient::onConnected()
{
    m_replyTimer.start();
}

bool SmtpClient::Helo()
{
    return greet(Request::Helo, Phase::Helo, QStringLiteral("HELO "));
}

bool SmtpClient::Ehlo()
{
    return greet(Request::Ehlo, Phase::Ehlo, QStringLiteral("EHLO "));
}

bool SmtpClient::greet(Request request, Phase phase, const QString &verb)
{
    if (!startRequest(request))
        return false;
    m_offersStartTls = false;
    m_phase = phase;
    sendCommand(verb + m_signOn);
    return true;
}

bool SmtpClient::StartTls()
{
    if (!startRequest(Request::StartTls))
        return false;
    if (m_socket.isEncrypted())
        return refuse(QStringLiteral("STARTTLS refused: the session is encrypted already"));
    if (!m_offersStartTls) {
        endStartTls(QStringLiteral("the server does not offer it"));
        return false;
    }
    m_phase = Phase::StartTls;
    sendCommand(QStringLiteral("STARTTLS"));
    return true;
}

void SmtpClient::handleStartTlsReply(int code)
{
    if (code != 220) {
        endStartTls(QStringLiteral("the server refused it with %1").arg(code));
        return;
    }
    // Whatever the server sent after its 220 came in the clear and could pose as a reply
    // over TLS (RFC 3207, 6): it is dropped, and the reader starts anew once encrypted.
    m_reader.setDevice(nullptr);
    m_socket.readAll();
    m_phase = Phase::TlsHandshake;
    m_replyTimer.start();
    m_socket.startClientEncryption();
}

// A STARTTLS that cannot happen ends the session before anything else crosses in the clear.
void SmtpClient::endStartTls(const QString &why)
{
    closeSession(QStringLiteral("STARTTLS failed: %1; session closed, nothing sent in the clear").arg(why));
}

void SmtpClient::onEncrypted()
{
    const QString rejection = m_trust.rejection(m_socket);
    if (!rejection.isEmpty()) {
        m_rejectedCertificate = m_socket.peerCertificate();
        closeSession(rejection);
        return;
    }
    if (m_phase != Phase::TlsHandshake)
        return; // TLS from the first byte: the greeting follows
    m_reader.setDevice(&m_socket);
    m_phase = Phase::Ehlo;
    sendCommand(QStringLiteral("EHLO ") + m_signOn);
}

// True, with a "! " line, when the session should be encrypted and is not.
bool SmtpClient::refuseUnencrypted()
{
    if (m_security == MailSecurity::None || m_socket.isEncrypted())
        return false;
    refuse(QStringLiteral("Command refused: the session is not encrypted"));
    return true;
}

bool SmtpClient::Auth()
{
    if (!startRequest(Request::Auth) || refuseUnencrypted())
        return false;
    switch (m_authType) {
    case AuthType::None:
        finishRequest(true);
        break;
    case AuthType::Plain: {
        const QByteArray credentials = '\0' + m_username.toUtf8() + '\0' + m_password.toUtf8();
        m_phase = Phase::AuthPlain;
        sendCommand("AUTH PLAIN " + Base64(credentials), QStringLiteral("AUTH PLAIN ") + MaskedText);
        break;
    }
    case AuthType::Login:
        m_phase = Phase::AuthLoginStart;
        sendCommand(QStringLiteral("AUTH LOGIN"));
        break;
    case AuthType::CramMD5:
        m_phase = Phase::AuthCramStart;
        sendCommand(QStringLiteral("AUTH CRAM-MD5"));
        break;
    }
    return true;
}

QString SmtpClient::lineBreakIn() const
{
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("the envelope sender"), m_mailFrom},
        {QStringLiteral("the From header"), m_hdrFrom},
        {QStringLiteral("the To header"), m_hdrTo},
        {QStringLiteral("the Subject header"), m_hdrSubject},
    };
    for (const auto &[name, value] : values) {
        if (HasLineBreak(value))
            return name;
    }
    for (const QString &recipient : m_recipients) {
        if (HasLineBreak(recipient))
            return QStringLiteral("a recipient");
    }
    return {};
}

bool SmtpClient::Mail()
{
    const QString unsafe = lineBreakIn();
    if (!unsafe.isEmpty())
        return refuse(QStringLiteral("Mail not sent: %1 contains a line break").arg(unsafe));
    if (!startRequest(Request::Mail) || refuseUnencrypted())
        return false;
    m_phase = Phase::MailFrom;
    sendCommand(QStringLiteral("MAIL FROM:") + EnvelopeAddress(m_mailFrom));
    return true;
}

bool SmtpClient::Quit()
{
    if (!isConnected())
        return false;
    if (!startRequest(Request::Quit))
        return false;
    m_phase = Phase::Quit;
    sendCommand(QStringLiteral("QUIT"));
    return true;
}

void SmtpClient::Abort()
{
    m_replyTimer.stop();
    m_phase = Phase::Closed; // before abort(), whose disconnected() must find the session over
    m_reader.setDevice(nullptr);
    m_socket.abort();
}

void SmtpClient::sendCommand(const QByteArray &command, const QString &shown)
{
    Q_EMIT display(QStringLiteral("> ") + shown);
    m_socket.write(command + "\r\n");
    m_replyTimer.start();
}

void SmtpClient::sendCommand(const QString &command)
{
    sendCommand(command.toLatin1(), command);
}

void SmtpClient::handleReply(const ServerReply &reply)
{
    const int code = reply.code;
    const QString text = reply.lastText();
    m_replyTimer.stop();
    switch (m_phase) {
    case Phase::Connecting:
        handleGreeting(code);
        break;
    case Phase::Helo:
        finishRequest(code == 250);
        break;
    case Phase::Ehlo:
        m_offersStartTls = code == 250 && OffersStartTls(reply);
        finishRequest(code == 250);
        break;
    case Phase::StartTls:
        handleStartTlsReply(code);
        break;
    case Phase::AuthPlain:
    case Phase::AuthLoginStart:
    case Phase::AuthLoginUser:
    case Phase::AuthLoginPassword:
    case Phase::AuthCramStart:
    case Phase::AuthCramResponse:
        handleAuthReply(code, text);
        break;
    case Phase::MailFrom:
    case Phase::RcptTo:
    case Phase::Data:
    case Phase::DataEnd:
        handleMailReply(code);
        break;
    case Phase::Quit:
        Abort();
        Q_EMIT requestDone(Request::Quit, code == 221);
        break;
    case Phase::TlsHandshake: // nothing is read while the handshake runs
    case Phase::Ready:
    case Phase::Closed:
        break; // a reply nobody asked for
    }
}

void SmtpClient::handleGreeting(int code)
{
    if (code == 220) {
        m_phase = Phase::Ready;
        Q_EMIT sessionConnected();
        return;
    }
    closeSession(QStringLiteral("Connect failed: the server's greeting is not 220"));
}

void SmtpClient::handleAuthReply(int code, const QString &text)
{
    if (code == 334) {
        switch (m_phase) {
        case Phase::AuthLoginStart:
            m_phase = Phase::AuthLoginUser;
            sendCommand(Base64(m_username.toUtf8()), MaskedText);
            return;
        case Phase::AuthLoginUser:
            m_phase = Phase::AuthLoginPassword;
            sendCommand(Base64(m_password.toUtf8()), MaskedText);
            return;
        case Phase::AuthCramStart: {
            const QByteArray challenge = QByteArray::fromBase64(text.trimmed().toLatin1());
            const QByteArray digest = QMessageAuthenticationCode::hash(challenge, m_password.toUtf8(),
                                                                       QCryptographicHash::Md5);
            m_phase = Phase::AuthCramResponse;
            sendCommand(Base64(m_username.toUtf8() + ' ' + digest.toHex()), MaskedText);
            return;
        }
        default:
            break;
        }
        // A challenge where none belongs: cancel the exchange (RFC 4954).
        m_phase = Phase::AuthCramResponse;
        sendCommand(QStringLiteral("*"));
        return;
    }
    finishRequest(code == 235);
}

void SmtpClient::handleMailReply(int code)
{
    switch (m_phase) {
    case Phase::MailFrom:
        if (code != 250) {
            finishRequest(false);
            return;
        }
        m_phase = Phase::RcptTo;
        m_nextRecipient = 0;
        sendNextRecipient();
        return;
    case Phase::RcptTo:
        // A refused recipient does not stop the others; the server refuses DATA when none
        // was accepted.
        sendNextRecipient();
        return;
    case Phase::Data:
        if (code != 354) {
            finishRequest(false);
            return;
        }
        sendMessage();
        return;
    default:
        finishRequest(code == 250);
        return;
    }
}

void SmtpClient::sendNextRecipient()
{
    if (m_nextRecipient < m_recipients.size()) {
        sendCommand(QStringLiteral("RCPT TO:") + EnvelopeAddress(m_recipients.at(m_nextRecipient++)));
        return;
    }
    m_phase = Phase::Data;
    sendCommand(QStringLiteral("DATA"));
}

QStringList SmtpClient::HeaderLines() const
{
    QStringList lines;
    lines << QStringLiteral("From: ") + m_hdrFrom << QStringLiteral("To: ") + m_hdrTo
          << QStringLiteral("Subject: ") + m_hdrSubject;
    if (!m_hdrFrom.trimmed().isEmpty())
        lines << QStringLiteral("Sender: ") + m_hdrFrom;
    lines << QStringLiteral("Mime-Version: 1.0") << QStringLiteral("Content-Type: text/plain; charset=\"iso-8859-1\"")
          << QStringLiteral("Date: ") + Rfc5322Date(QDateTime::currentDateTime());
    return lines;
}

QString SmtpClient::Rfc5322Date(const QDateTime &time)
{
    const int offsetMinutes = time.offsetFromUtc() / 60;
    const int absolute = qAbs(offsetMinutes);
    const QString zone = QString(offsetMinutes < 0 ? u'-' : u'+')
                         + QStringLiteral("%1%2").arg(absolute / 60, 2, 10, QLatin1Char('0'))
                               .arg(absolute % 60, 2, 10, QLatin1Char('0'));
    return QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) + zone;
}

// A header line as it goes on the wire: mailbox values encode their display names only, the
// subject its whole value.
QByteArray SmtpClient::HeaderOnWire(const QString &header)
{
    const qsizetype colon = header.indexOf(u':');
    const QString name = header.left(colon);
    const QString value = header.mid(colon + 2);
    const bool mailboxes = name == u"From" || name == u"To" || name == u"Sender";
    return header.left(colon + 2).toLatin1()
           + (mailboxes ? MailboxHeaderValue(value) : UnstructuredHeaderValue(value));
}

void SmtpClient::sendMessage()
{
    QByteArray wire;
    for (const QString &header : HeaderLines()) {
        Q_EMIT display(QStringLiteral("> ") + header);
        wire += HeaderOnWire(header) + "\r\n";
    }
    Q_EMIT display(QStringLiteral("> "));
    wire += "\r\n";
    for (const QString &bodyLine : std::as_const(m_body)) {
        const QString line = WireBodyLine(bodyLine);
        Q_EMIT display(QStringLiteral("> ") + line);
        wire += line.toLatin1() + "\r\n";
    }
    Q_EMIT display(QStringLiteral("> ."));
    wire += ".\r\n";
    m_phase = Phase::DataEnd;
    m_socket.write(wire);
    m_replyTimer.start();
}

void SmtpClient::onSocketError()
{
    if (m_phase == Phase::Closed)
        return;
    if (m_socket.error() == QAbstractSocket::SslHandshakeFailedError) {
        if (m_socket.sslHandshakeErrors().isEmpty()) {
            closeSession(QStringLiteral("TLS handshake failed: ") + m_socket.errorString());
            return;
        }
        m_rejectedCertificate = m_socket.peerCertificate();
        closeSession(PeerTrust::failureOnErrors(m_socket));
        return;
    }
    closeSession(QStringLiteral("Connection failed: ") + m_socket.errorString());
}

void SmtpClient::onDisconnected()
{
    if (m_phase == Phase::Closed)
        return;
    closeSession(QStringLiteral("Connection closed by the server"));
}

void SmtpClient::onReplyTimeout()
{
    closeSession(QStringLiteral("Reply failed: none from the server in time; connection closed"));
}

// Ends the session after a failure: a connect that had not yet been greeted reports
// sessionFailed(), a running exchange reports its end as failed.
void SmtpClient::closeSession(const QString &reason)
{
    const Phase phase = m_phase;
    Abort();
    Q_EMIT display(QStringLiteral("! ") + reason);
    if (phase == Phase::Connecting)
        Q_EMIT sessionFailed(reason);
    else if (phase != Phase::Ready && phase != Phase::Closed)
        Q_EMIT requestDone(m_request, m_request == Request::Quit);
}
