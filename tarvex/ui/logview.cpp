/*
 * Fills a memo with a log's present text, then keeps it in step through the log's signals.
 */
#include "ui/logview.h"

#include "common/textlog.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCursor>

void ShowLogIn(TextLog &log, QPlainTextEdit *memo)
{
    memo->setPlainText(log.text());
    QObject::connect(&log, &TextLog::lineAppended, memo, &QPlainTextEdit::appendPlainText);
    QObject::connect(&log, &TextLog::cleared, memo, &QPlainTextEdit::clear);
    QObject::connect(&log, &TextLog::firstLineRemoved, memo, [memo] {
        QTextCursor cursor(memo->document()->firstBlock());
        // The last remaining line has no next block, so only its text is selected and an empty
        // block stays.
        if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });
}
