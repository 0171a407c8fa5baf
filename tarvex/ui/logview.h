#pragma once

class QPlainTextEdit;
class TextLog;

// Mirrors a capped log in a memo: appended lines, the oldest line going, the log emptied.
void ShowLogIn(TextLog &log, QPlainTextEdit *memo);
