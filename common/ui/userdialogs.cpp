/*
 * Sends questions, notes and errors through Show(), which hands the request to an installed
 * responder or else opens a modal message box. The responder is shared by the whole process.
 */
#include "common/ui/userdialogs.h"

#include "common/lang.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace UserDialogs {
namespace {

// Returns a reference so that SetResponder() can assign through it; the static is created on first
// use.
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
    case Kind::Question: {
        // The buttons speak the user's language by the same rule as every other text.
        QMessageBox box(QMessageBox::Question, request.title, request.text,
                        QMessageBox::Yes | QMessageBox::No, parent);
        // A new text leaves the button's identity alone, so the comparison with Yes below holds in
        // both languages.
        box.button(QMessageBox::Yes)->setText(LangText(QStringLiteral("&Yes"), QStringLiteral("&Ja")));
        box.button(QMessageBox::No)->setText(LangText(QStringLiteral("&No"), QStringLiteral("&Nein")));
        // Escape or closing the box counts as No.
        return box.exec() == QMessageBox::Yes;
    }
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
