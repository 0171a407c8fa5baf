#pragma once

#include <QString>

class QFormLayout;
class QLabel;
class QPlainTextEdit;
class QWidget;

// Small pieces the main window's pages share.

// The English or German text, by the user's language.
QString Tr(const char *english, const char *german);

// The widget, given the object name by which it is found.
template <typename Widget>
Widget *Named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1StringView(name));
    return widget;
}

// A form of label and field rows inside a group, packed tightly as the small groups need.
QFormLayout *TightForm(QWidget *group);

// A label whose mnemonic moves the focus to buddy.
QLabel *BuddyLabel(QWidget *parent, QWidget *buddy);

// A read-only console: white fixed-pitch text on black, no wrapping.
QPlainTextEdit *ConsoleMemo(QWidget *parent);
