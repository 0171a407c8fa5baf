#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Header values as they go on the wire in ISO-8859-1; characters beyond it become "?".

// An unstructured value (Subject): a value with characters beyond ASCII is sent as one
// RFC 2047 encoded word so the header stays 7-bit.
QByteArray UnstructuredHeaderValue(const QString &value);

// A value of mailboxes (From, Sender, To), separated by ";" or ",": only the display name of a
// mailbox written as `name <address>` is encoded, as RFC 2047 encoded words for a phrase; the
// address, the separators and the blanks stay as typed. A value in ASCII goes out unchanged.
QByteArray MailboxHeaderValue(const QString &value);

// The mailboxes of a list as typed, split at ";" and "," outside quotes and angle brackets.
QStringList SplitMailboxes(const QString &value);

// A mailbox as the envelope (MAIL FROM, RCPT TO) names it: the part in angle brackets of
// `name <address>`, or the whole text in angle brackets when it has none.
QString EnvelopeAddress(const QString &mailbox);
