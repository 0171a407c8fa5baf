/*
 * Builds console memos that mirror a TextLog, one visible in the tab's layout and others kept
 * hidden.
 */
#include "ui/logpage.h"

#include "ui/logview.h"
#include "ui/pageparts.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

LogPage::LogPage(const QString &memoName, TextLog &log, QWidget *parent) : QWidget(parent)
{
    QPlainTextEdit *memo = ConsoleMemo(this);
    memo->setObjectName(memoName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(memo);
    ShowLogIn(log, memo);
}

void LogPage::keepHiddenLog(const QString &memoName, TextLog &log)
{
    QPlainTextEdit *memo = ConsoleMemo(this);
    memo->setObjectName(memoName);
    // Since it is outside the layout, the memo would appear over the tab together with the page
    // unless hidden explicitly.
    memo->hide();
    ShowLogIn(log, memo);
}
