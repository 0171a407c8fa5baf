#include "userdialogs.h"

#include <QMessageBox>

namespace UserDialogs {
namespace {

std::function<bool(const Request &)> &Responder()
{
    static std::function<bool(const Request &)> responder;
    return responder;
}

bool Show(QWidget *parent, const Request &request)
{
    if (Responder())
        return Responder()(request);
    switch (request.kind) {
    case Kind::Question:
        return QMessageBox::question(parent, request.title, request.text,
                                     QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    case Kind::Information:
        QMessageBox::information(parent, request.title, request.text);
        return true;
    case Kind::Error:
        QMessageBox::critical(parent, request.title, request.text);
        return true;
    }
    return false;
}

} // namespace

bool Ask(QWidget *parent, const QString &title, const QString &text)
{
    return Show(parent, {Kind::Question, title, text});
}

void Inform(QWidget *parent, const QString &title, const QString &text)
{
    Show(parent, {Kind::Information, title, text});
}

void ShowError(QWidget *parent, const QString &title, const QString &text)
{
    Show(parent, {Kind::Error, title, text});
}

void SetResponder(std::function<bool(const Request &)> responder)
{
    Responder() = std::move(responder);
}

} // namespace UserDialogs
