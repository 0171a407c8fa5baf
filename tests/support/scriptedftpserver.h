#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A small FTP server living in the test's own event loop, for faults a real server will not
// produce on demand. It answers each command verb with a scripted raw reply (any line ends,
// any number of lines; an empty reply means no answer at all). STOR with a preliminary reply
// opens the data connection to the address of the last PORT or EPRT, receives the data and
// then sends the reply scripted for "STOR-END". A PASV or EPSV reply holding "{p1},{p2}" or
// "{port}" opens a data port on the server's address and names it there; a later STOR then
// takes the client's connection to that port instead. Everything received is recorded. A reply can
// be held back for a while or until the test releases it, and the greeting can be followed by a chunk sent again and again.
class ScriptedFtpServer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedFtpServer(const QHostAddress &address = QHostAddress::LocalHost,
                               QObject *parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString portText() const { return QString::number(port()); }

    void setGreeting(const QByteArray &raw) { m_greeting = raw; }
    void setReply(const QString &verb, const QByteArray &raw) { m_replies.insert(verb, raw); }
    // The first command with this verb (or the first "STOR-END") gets this reply instead; later
    // ones get the usual one.
    void setFirstReply(const QString &verb, const QByteArray &raw) { m_firstReplies.insert(verb, raw); }
    // The server never answers at this step: "greeting", a verb or "STOR-END".
    void setSilentAt(const QString &step);
    // The reply to this verb (or "STOR-END") is sent only after this many milliseconds.
    void setReplyDelay(const QString &verb, int milliseconds) { m_delays.insert(verb, milliseconds); }
    // The replies to this verb (or "STOR-END") are kept until releaseHeld(), which sends them in
    // order; later ones then go as usual.
    void holdReplies(const QString &verb) { m_heldVerb = verb; }
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }
    // After the greeting, `raw` is sent every `intervalMs` for as long as the client listens.
    void setGreetingRepeat(const QByteArray &raw, int intervalMs);
    // The data connection is closed by the server after this many bytes.
    void setDataLimit(qint64 bytes) { m_dataLimit = bytes; }
    // The data connection is read slowly: at most `bytes` every `intervalMs`.
    void setDataPace(qint64 bytes, int intervalMs);
    // Before replying to PORT/EPRT, a caller from 127.0.0.2 connects to the announced port.
    void setStrangerFirst(bool on) { m_strangerFirst = on; }

    QStringList commands() const { return m_commands; } // every command line received
    QList<QByteArray> rawCommands() const { return m_rawCommands; } // the same as bytes
    QByteArray storedData() const { return m_data; }    // data of the last STOR
    bool strangerRefused() const { return m_strangerRefused; }
    int passiveConnections() const { return m_passiveConnections; } // callers on the data port

Q_SIGNALS:
    void dataReceived(); // the data connection of a STOR has ended; its final reply follows
    void replySent(const QString &verb); // a scripted reply has been handed to the system

private:
    void acceptControl();
    void reply(const QString &verb, const QByteArray &raw);
    void readCommands();
    void answer(const QString &verb, const QString &argument);
    QByteArray scriptedReply(const QString &verb, const QByteArray &unscripted);
    void send(const QByteArray &raw);
    void sendReply(const QString &verb, const QByteArray &raw);
    void takeDataAddress(const QString &verb, const QString &argument);
    void sendStranger(const QByteArray &portReply);
    void openDataConnection(const QByteArray &preliminary);
    QByteArray openPassivePort(const QByteArray &scripted);
    void acceptPassiveData();
    void receiveData(QTcpSocket *socket, const QByteArray &preliminary);
    void readData();
    void finishData();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_control;
    QPointer<QTcpSocket> m_dataSocket;
    QPointer<QTcpSocket> m_stranger;
    QByteArray m_greeting = "220 scripted server ready\r\n";
    QHash<QString, QByteArray> m_replies;
    QHash<QString, QByteArray> m_firstReplies;
    QHash<QString, int> m_delays;
    QString m_heldVerb;
    QList<QPair<QString, QByteArray>> m_held;
    QByteArray m_repeated;
    QTimer m_repeatTimer;
    QHostAddress m_dataAddress;
    quint16 m_dataPort = 0;
    qint64 m_dataLimit = -1;
    qint64 m_paceBytes = 0;
    QTimer m_paceTimer;
    QTcpServer m_passiveServer;
    QPointer<QTcpSocket> m_passiveData;
    QByteArray m_waitingPreliminary; // a STOR waiting for the client's data connection
    int m_passiveConnections = 0;
    bool m_strangerFirst = false;
    bool m_strangerRefused = false;
    bool m_dataFinished = false;
    QStringList m_commands;
    QList<QByteArray> m_rawCommands;
    QByteArray m_data;
};
