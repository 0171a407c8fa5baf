#pragma once

#include <QString>

#include <functional>

class QWidget;

// Every question and note of the programs goes through here, so tests can answer them.
namespace UserDialogs {

enum class Kind { Question, Information, Error };

struct Request {
    Kind kind;
    QString title;
    QString text;
};

// Yes/No question; true for Yes.
bool Ask(QWidget *parent, const QString &title, const QString &text);
void Inform(QWidget *parent, const QString &title, const QString &text);
void ShowError(QWidget *parent, const QString &title, const QString &text);

// Replaces the message boxes: the responder gets every request and answers questions (its
// result is ignored for notes). An empty function restores the message boxes.
void SetResponder(std::function<bool(const Request &)> responder);

} // namespace UserDialogs
