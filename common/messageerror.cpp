/*
 * Keeps the text twice: as UTF-8 for what(), unchanged for message().
 */
#include "common/messageerror.h"

MessageError::MessageError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}
