/*
 * Runs an SMTP session as a state machine. An operation such as Ehlo() or Mail() passes
 * startRequest(), sets the phase and writes a command; the channel later hands the server's reply
 * to handleReply(), where the phase decides whether the next command goes out or the exchange
 * ends. finishRequest() ends an exchange and keeps the session open, while closeSession() and the
 * answer to QUIT end the session too. Connect() comes first, then a greeting command, and
 * StartTls() needs the offer read from an EHLO reply. The phase is set before the channel is
 * called, so that what the channel reports finds the new state.
 */
#include "mail/smtpclient.h"

#include "mail/mailheaders.h"

#include "common/net/porttext.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>

#include <utility>

// Phase changes are logged at debug level, below this category's default threshold, so they stay
// silent until the category is enabled.
Q_LOGGING_CATEGORY(lcSmtpPhase, "tarvex.smtp.phase", QtInfoMsg)

namespace {

QByteArray Base64(const QByteArray &bytes)
{
    return bytes.toBase64();
}

// A body line as it goes on the wire: line breaks inside it become blanks (they could end the
// message early), and a leading "." is doubled.
QString WireBodyLine(QString line)
{
    // Each break character becomes its own blank, so "a\r\nb" goes out as "a", two blanks and "b".
    // The dot test comes afterwards: a line "." leaves as "..", which the server does not take for
    // the end of the message.
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    if (line.startsWith(u'.'))
        line.prepend(u'.');
    return line;
}

// An EHLO reply names STARTTLS as one of its lines' keyword (RFC 3207).
bool OffersStartTls(const ServerReply &reply)
{
    // Starts at 1 because the first line of an EHLO reply holds the server's greeting text, not a
    // keyword. mid(4) drops the code and its separator: "250-STARTTLS" yields "STARTTLS", "250
    // SIZE 1000" yields "SIZE".
    for (qsizetype i = 1; i < reply.lines.size(); ++i) {
        const QString keyword = reply.lines.at(i).mid(4).section(u' ', 0, 0);
        if (keyword.compare(u"STARTTLS", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

SmtpClient::SmtpClient(QObject *parent) : QObject(parent), m_channel(ReplyReader::Encoding::Latin1, this)
{
    setReplyTimeout(DefaultReplyTimeout);
    connect(&m_channel, &CommandChannel::protocolLine, this, &SmtpClient::protocolLine);
    connect(&m_channel, &CommandChannel::replyReceived, this, &SmtpClient::handleReply);
    connect(&m_channel, &CommandChannel::replyTimedOut, this, &SmtpClient::onReplyTimeout);
    connect(&m_channel, &CommandChannel::encrypted, this, &SmtpClient::onEncrypted);
    connect(&m_channel, &CommandChannel::failed, this, [this](const QString &reason) { closeSession({{}, reason}); });
    connect(&m_channel, &CommandChannel::lost, this, &SmtpClient::onLost);
}

void SmtpClient::setReplyTimeout(int milliseconds)
{
    m_channel.setReplyTimeout(milliseconds);
}

SmtpClient::~SmtpClient()
{
    // The signals are cut before the close, so that nothing the channel emits while closing runs a
    // handler of an object under destruction.
    m_channel.disconnect(this);
    m_channel.close();
}

// The cut comes before WireBodyLine() doubles a leading dot, so a full line that starts with one
// goes out with 1023 characters.
void SmtpClient::setBody(const QStringList &lines)
{
    m_body.clear();
    m_body.reserve(lines.size());
    for (const QString &line : lines)
        m_body << line.left(MaxBodyLineLength);
}

// A connect still waiting for its greeting does not count as connected, but a session in the
// middle of a command does.
bool SmtpClient::isConnected() const
{
    return m_phase != Phase::Closed && m_phase != Phase::Connecting;
}

// The only place the phase changes.
void SmtpClient::setPhase(Phase phase)
{
    if (phase != m_phase)
        qCDebug(lcSmtpPhase) << m_phase << "->" << phase;
    m_phase = phase;
}

// Shows the reason as a local failure and returns false for the caller to pass on. It leaves phase
// and request alone and emits no finished().
bool SmtpClient::refuse(const QString &why)
{
    m_channel.report(why);
    return false;
}

bool SmtpClient::startRequest(Request request)
{
    if (isBusy())
        return refuse(QStringLiteral("Command refused: the previous command is still running"));
    if (request != Request::Connect && !isConnected())
        return refuse(QStringLiteral("Command refused: not connected"));
    // Set only once both checks have passed: a call refused because the client is busy must not
    // rename the running exchange, whose end takes its context from m_request.
    m_request = request;
    return true;
}

// The end of an exchange the server answered: a refusal carries the server's reply as its reason.
void SmtpClient::finishRequest(bool ok, const ServerReply &reply)
{
    m_channel.stopWait();
    // Ready comes before the signal, so a slot connected directly to finished() can start the next
    // operation from within it.
    setPhase(Phase::Ready);
    Q_EMIT finished(ok, ok ? Failure() : Failure{contextOf(m_request), reply.text()});
}

QString SmtpClient::contextOf(Request request) const
{
    switch (request) {
    case Request::Connect:
        return QStringLiteral("Connect failed");
    case Request::Helo:
        return QStringLiteral("HELO failed");
    case Request::Ehlo:
        return QStringLiteral("EHLO failed");
    case Request::StartTls:
        return QStringLiteral("STARTTLS failed");
    case Request::Auth:
        return QStringLiteral("Authentication failed");
    case Request::Mail:
        return QStringLiteral("Mail not sent");
    case Request::Quit:
        // QUIT leaves the switch for the return below, which also gives the function a result for
        // a value outside the enumeration.
        break;
    }
    return QStringLiteral("QUIT failed");
}

bool SmtpClient::Connect()
{
    if (isConnected())
        return refuse(QStringLiteral("Connect refused: already connected"));
    if (!startRequest(Request::Connect))
        return false;
    // The offer and the refused certificate belong to the previous session and must not be read as
    // results of this one.
    m_offersStartTls = false;
    m_channel.forgetRejectedCertificate();
    // The port is parsed while the phase is still Closed, so a bad one leaves the client free for
    // another Connect(). This path both emits finished() and returns false, unlike the refusals
    // above, which only return false.
    const std::optional<quint16> port = PortFromText(m_port);
    if (!port) {
        const Failure failure{contextOf(Request::Connect), QStringLiteral("invalid port \"%1\"").arg(m_port)};
        refuse(failure.line());
        Q_EMIT finished(false, failure);
        return false;
    }
    // The phase changes before open(): closeSession() ignores failures while Closed, so one
    // reported during the call would otherwise never end the exchange.
    setPhase(Phase::Connecting);
    if (m_greetingTimeout)
        m_channel.setGreetingTimeout(*m_greetingTimeout);
    m_channel.open(m_host, *port, m_security == MailSecurity::Tls);
    return true;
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
    // The old offer lapses with each new greeting command. HELO never sets it again, so StartTls()
    // after a HELO closes the session.
    m_offersStartTls = false;
    setPhase(phase);
    m_channel.sendText(verb + m_signOn);
    return true;
}

bool SmtpClient::StartTls()
{
    if (!startRequest(Request::StartTls))
        return false;
    // This refusal leaves the encrypted session open and usable, whereas a missing offer below
    // ends it.
    if (m_channel.isEncrypted())
        return refuse(QStringLiteral("STARTTLS refused: the session is encrypted already"));
    if (!m_offersStartTls) {
        // The phase is still Ready here, so closeSession() writes its line but emits no
        // finished(); the return value alone tells the caller. A refusal by the server arrives in
        // phase StartTls and does emit it.
        endStartTls(QStringLiteral("the server does not offer it"));
        return false;
    }
    setPhase(Phase::StartTls);
    m_channel.sendText(QStringLiteral("STARTTLS"));
    return true;
}

void SmtpClient::handleStartTlsReply(int code)
{
    if (code != 220) {
        endStartTls(QStringLiteral("the server refused it with %1").arg(code));
        return;
    }
    // Whatever the server sent after its 220 came in the clear and could pose as a reply
    // over TLS (RFC 3207, 6): the channel drops it and reads anew once encrypted.
    setPhase(Phase::TlsHandshake);
    m_channel.startTls();
}

// A STARTTLS that cannot happen ends the session before anything else crosses in the clear.
void SmtpClient::endStartTls(const QString &why)
{
    closeSession({contextOf(Request::StartTls), QStringLiteral("%1; session closed, nothing sent in the clear").arg(why)});
}

void SmtpClient::onEncrypted()
{
    if (m_phase != Phase::TlsHandshake)
        return; // TLS from the first byte: the greeting follows
    // The second EHLO shares the phase of a normal one, so its reply renews the offer flag and
    // ends the exchange. m_request remains StartTls, and finished() therefore reports on the whole
    // upgrade.
    setPhase(Phase::Ehlo);
    m_channel.sendText(QStringLiteral("EHLO ") + m_signOn);
}

// True, with a "! " line, when the session should be encrypted and is not.
bool SmtpClient::refuseUnencrypted()
{
    if (m_security == MailSecurity::None || m_channel.isEncrypted())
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
        // With no authentication configured, finished(true) is emitted before Auth() returns, so
        // the caller must be prepared for the end of the exchange inside the call.
        finishRequest(true, {});
        break;
    case AuthType::Plain: {
        // PLAIN takes an empty authorization identity, the user name and the password, separated
        // by NUL bytes. User "bob" with password "pw" gives 7 bytes, sent as "AGJvYgBwdw==".
        // Base64 hides nothing, hence the masked text for the display.
        const QByteArray credentials = '\0' + m_username.toUtf8() + '\0' + m_password.toUtf8();
        setPhase(Phase::AuthPlain);
        m_channel.sendSecret("AUTH PLAIN " + Base64(credentials), QStringLiteral("AUTH PLAIN ") + MaskedText);
        break;
    }
    case AuthType::Login:
        // LOGIN sends the name and the password in two later lines, each in answer to a 334;
        // handleAuthReply() follows them by phase.
        setPhase(Phase::AuthLoginStart);
        m_channel.sendText(QStringLiteral("AUTH LOGIN"));
        break;
    case AuthType::CramMD5:
        setPhase(Phase::AuthCramStart);
        m_channel.sendText(QStringLiteral("AUTH CRAM-MD5"));
        break;
    }
    return true;
}

// Returns the name of the first value that holds a line break, or an empty string. A break would
// end the command or header early and turn the rest into a line of its own. The body is not
// checked, because WireBodyLine() replaces its breaks.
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
    // Checked before startRequest(), so a bad value leaves m_request as it was.
    const QString unsafe = lineBreakIn();
    if (!unsafe.isEmpty())
        return refuse(QStringLiteral("Mail not sent: %1 contains a line break").arg(unsafe));
    if (!startRequest(Request::Mail) || refuseUnencrypted())
        return false;
    setPhase(Phase::MailFrom);
    m_channel.sendText(QStringLiteral("MAIL FROM:") + EnvelopeAddress(m_mailFrom));
    return true;
}

bool SmtpClient::Quit()
{
    // Returns silently when there is no session to end; startRequest() would write a refusal line
    // for it.
    if (!isConnected())
        return false;
    if (!startRequest(Request::Quit))
        return false;
    setPhase(Phase::Quit);
    m_channel.sendText(QStringLiteral("QUIT"));
    return true;
}

void SmtpClient::Abort()
{
    // Closed is set before the channel closes, so a loss reported during the close is ignored by
    // closeSession(). Abort() itself emits no finished(); callers that need the signal send it
    // afterwards.
    setPhase(Phase::Closed);
    m_channel.close();
}

void SmtpClient::handleReply(const ServerReply &reply)
{
    const int code = reply.code;
    switch (m_phase) {
    case Phase::Connecting:
        handleGreeting(reply);
        break;
    case Phase::Helo:
        finishRequest(code == 250, reply);
        break;
    case Phase::Ehlo:
        // The offer is stored before finishRequest(), because a slot on finished() may call
        // StartTls() at once. A refused EHLO counts as offering nothing.
        m_offersStartTls = code == 250 && OffersStartTls(reply);
        finishRequest(code == 250, reply);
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
        handleAuthReply(reply);
        break;
    case Phase::MailFrom:
    case Phase::RcptTo:
    case Phase::Data:
    case Phase::DataEnd:
        handleMailReply(reply);
        break;
    case Phase::Quit:
        // The session ends whatever the server answers; the code only decides between success and
        // failure. Closing first lets a slot on finished() call Connect() again.
        Abort();
        Q_EMIT finished(code == 221, code == 221 ? Failure() : Failure{contextOf(Request::Quit), reply.text()});
        break;
    case Phase::TlsHandshake: // nothing is read while the handshake runs
    case Phase::Ready:
    case Phase::Closed:
        break; // a reply nobody asked for
    }
}

void SmtpClient::handleGreeting(const ServerReply &reply)
{
    if (reply.code == 220) {
        finishRequest(true, reply);
        return;
    }
    // Unlike a refused command, a wrong greeting does not leave a usable session. The phase is
    // still Connecting, so closeSession() also ends the Connect as failed.
    closeSession({contextOf(Request::Connect), QStringLiteral("the server's greeting is not 220")});
}

void SmtpClient::handleAuthReply(const ServerReply &reply)
{
    if (reply.code == 334) {
        switch (m_phase) {
        case Phase::AuthLoginStart:
            setPhase(Phase::AuthLoginUser);
            m_channel.sendSecret(Base64(m_username.toUtf8()), MaskedText);
            return;
        case Phase::AuthLoginUser:
            setPhase(Phase::AuthLoginPassword);
            m_channel.sendSecret(Base64(m_password.toUtf8()), MaskedText);
            return;
        case Phase::AuthCramStart: {
            // The reply to CRAM-MD5 is the user name, a blank and the challenge's HMAC-MD5, keyed
            // with the password, in hex. For "bob" that is 3 + 1 + 32 = 36 bytes, or 48 Base64
            // characters.
            const QByteArray challenge = QByteArray::fromBase64(reply.lastText().trimmed().toLatin1());
            const QByteArray digest = QMessageAuthenticationCode::hash(challenge, m_password.toUtf8(),
                                                                       QCryptographicHash::Md5);
            setPhase(Phase::AuthCramResponse);
            m_channel.sendSecret(Base64(m_username.toUtf8() + ' ' + digest.toHex()), MaskedText);
            return;
        }
        default:
            break;
        }
        // A challenge where none belongs: cancel the exchange (RFC 4954).
        setPhase(Phase::AuthCramResponse);
        // PLAIN and LOGIN borrow the CRAM phase here as well: it expects no further challenge, so
        // another 334 is cancelled again and a different code ends the exchange below.
        m_channel.sendText(QStringLiteral("*"));
        return;
    }
    finishRequest(reply.code == 235, reply);
}

void SmtpClient::handleMailReply(const ServerReply &reply)
{
    const int code = reply.code;
    switch (m_phase) {
    case Phase::MailFrom:
        if (code != 250) {
            finishRequest(false, reply);
            return;
        }
        setPhase(Phase::RcptTo);
        // Starts the recipient list over for each mail, since the index still stands at the end of
        // the previous one.
        m_nextRecipient = 0;
        sendNextRecipient();
        return;
    case Phase::RcptTo:
        // A refused recipient does not stop the others; the server refuses DATA when none
        // was accepted.
        sendNextRecipient();
        return;
    case Phase::Data:
        // A refusal here, as at MAIL FROM, ends the exchange but keeps the session open for
        // another command.
        if (code != 354) {
            finishRequest(false, reply);
            return;
        }
        sendMessage();
        return;
    default:
        // Reached in phase DataEnd: the mail counts as sent once the server answers the finished
        // message with 250.
        finishRequest(code == 250, reply);
        return;
    }
}

void SmtpClient::sendNextRecipient()
{
    // One recipient goes out per reply. With two, the reply to MAIL FROM sends the first, its
    // reply the second, and the reply to that sends DATA. An empty list goes straight to DATA.
    if (m_nextRecipient < m_recipients.size()) {
        m_channel.sendText(QStringLiteral("RCPT TO:") + EnvelopeAddress(m_recipients.at(m_nextRecipient++)));
        return;
    }
    setPhase(Phase::Data);
    m_channel.sendText(QStringLiteral("DATA"));
}

// The lines are readable text, not yet encoded, and leave out the blank line that ends the
// headers. The date is taken at the call, so two calls can differ.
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
    // The sign is split off so that it does not reach the hour and minute fields: -210 minutes
    // gives 3 and 30, thus "-0330", and -30 gives "-0030", where the hour alone would lose the
    // sign.
    const int absolute = qAbs(offsetMinutes);
    const QString zone = QString(offsetMinutes < 0 ? u'-' : u'+')
                         + QStringLiteral("%1%2").arg(absolute / 60, 2, 10, QLatin1Char('0'))
                               .arg(absolute % 60, 2, 10, QLatin1Char('0'));
    // The C locale keeps day and month names English, as the mail format demands, whatever the
    // user's language.
    return QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) + zone;
}

// A header line as it goes on the wire: mailbox values encode their display names only, the
// subject its whole value.
QByteArray SmtpClient::HeaderOnWire(const QString &header)
{
    // Splits at the first colon, so "Subject: Re: x" keeps "Re: x" as its value. The header must
    // have exactly one blank after that colon, as HeaderLines() writes it.
    const qsizetype colon = header.indexOf(u':');
    const QString name = header.left(colon);
    const QString value = header.mid(colon + 2);
    const bool mailboxes = name == u"From" || name == u"To" || name == u"Sender";
    return header.left(colon + 2).toLatin1()
           + (mailboxes ? MailboxHeaderValue(value) : UnstructuredHeaderValue(value));
}

// Builds the bytes for the server and the lines for the display side by side. The displayed
// headers stay unencoded, so the log remains readable; a change to one form needs its match in the
// other.
void SmtpClient::sendMessage()
{
    QByteArray wire;
    QStringList shown;
    for (const QString &header : HeaderLines()) {
        shown << header;
        wire += HeaderOnWire(header) + "\r\n";
    }
    shown << QString();
    // The empty line separates headers from body and is needed even when the body is empty.
    wire += "\r\n";
    for (const QString &bodyLine : std::as_const(m_body)) {
        const QString line = WireBodyLine(bodyLine);
        shown << line;
        wire += line.toLatin1() + "\r\n";
    }
    shown << QStringLiteral(".");
    wire += ".\r\n";
    setPhase(Phase::DataEnd);
    m_channel.sendBlock(wire, shown);
}

// The connection ended under the session: with the system's reason, or closed by the server.
void SmtpClient::onLost(const QString &reason)
{
    if (reason.isEmpty())
        closeSession({{}, QStringLiteral("Connection closed by the server")});
    else
        closeSession({QStringLiteral("Connection failed"), reason});
}

void SmtpClient::onReplyTimeout()
{
    // The greeting has its own message only when a separate limit was set; otherwise a late
    // greeting is reported like other missing replies.
    if (m_phase == Phase::Connecting && m_greetingTimeout)
        closeSession({{}, QStringLiteral("No greeting from the server in time; mail not sent")});
    else
        closeSession({QStringLiteral("Reply failed"), QStringLiteral("none from the server in time; connection closed")});
}

// Ends the session after a failure; a running exchange (the connect included) ends failed, a
// QUIT well: the session is over either way.
void SmtpClient::closeSession(const Failure &failure)
{
    // Read before Abort() overwrites it, because the phase decides below whether an exchange was
    // running.
    const Phase phase = m_phase;
    // Several reports can follow one broken connection; the first closes the session and the later
    // ones stop here, so finished() is not repeated.
    if (phase == Phase::Closed)
        return;
    Abort();
    m_channel.report(failure.line());
    // Between exchanges nobody waits for an end, so the line written above is the only notice.
    if (phase == Phase::Ready)
        return;
    const bool quitting = m_request == Request::Quit;
    Q_EMIT finished(quitting, quitting ? Failure() : failure);
}
