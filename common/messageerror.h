#pragma once

#include <QString>

#include <stdexcept>

// An error that carries the text shown to the user; every failure the programs report is one.
class MessageError : public std::runtime_error {
public:
    explicit MessageError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};
