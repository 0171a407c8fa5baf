/*
 * Builds the small widgets that pages share: text in one of two languages, a compact form layout,
 * a label tied to its input field and a read-only console view.
 */
#include "ui/pageparts.h"

#include "common/lang.h"

#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>

QString Tr(const char *english, const char *german)
{
    return LangText(QString::fromUtf8(english), QString::fromUtf8(german));
}

QFormLayout *TightForm(QWidget *group)
{
    auto *form = new QFormLayout(group);
    form->setContentsMargins(6, 4, 6, 4);
    form->setHorizontalSpacing(6);
    form->setVerticalSpacing(2);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

QLabel *BuddyLabel(QWidget *parent, QWidget *buddy)
{
    auto *label = new QLabel(parent);
    // The label has no text yet; the buddy takes effect once the caller sets one containing an &
    // mnemonic.
    label->setBuddy(buddy);
    return label;
}

QPlainTextEdit *ConsoleMemo(QWidget *parent)
{
    auto *memo = new QPlainTextEdit(parent);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Courier New"));
    // If Courier New is not installed, the hint steers Qt to another typewriter face, so
    // characters keep one width.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    memo->setFont(font);
    QPalette palette = memo->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, Qt::white);
    memo->setPalette(palette);
    return memo;
}
