/*
 * Fills a small dialog with what QFileInfo reports about one path. The constructor turns each
 * value into text, puts that text in a selectable label and adds it as a form row, so the window
 * shows the state of the file at the moment it was built. Dates pass through LedgerRow and
 * therefore look the same here as in the ledger list.
 */
#include "ui/ledger/fileproperties.h"

#include "common/lang.h"
#include "ui/ledger/ledgerrow.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QVBoxLayout>

namespace {

// The text is first written day first with a 24-hour clock, because that is the pattern
// LedgerRow::AmericanDateTime matches. In English, 28.12.2000 15:04:05 becomes 12/28/2000 03:04:05
// pm; with another format here the conversion would pass the text through. An invalid time gives
// an empty text.
QString TimeText(const QDateTime &time)
{
    return LedgerRow::DisplayedDateTime(time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
}

QString TypeText(const QFileInfo &info)
{
    if (info.isDir())
        return LangText(QStringLiteral("folder"), QStringLiteral("Ordner"));
    // The default lookup may use the file's content as well as its name.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    return type.comment() + QStringLiteral(" (") + type.name() + u')';
}

QLabel *ValueLabel(const QString &text)
{
    // The label has no parent yet; it gets one when the form joins the dialog's layout.
    auto *label = new QLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text keeps a name containing < or & from being taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString PermissionText(QFileDevice::Permissions permissions)
{
    // The order of this table is the order of the letters in the result. Read and write for the
    // owner with read for the group gives rw-r-----.
    const QList<std::pair<QFileDevice::Permission, QChar>> bits{
        {QFileDevice::ReadOwner, u'r'}, {QFileDevice::WriteOwner, u'w'}, {QFileDevice::ExeOwner, u'x'},
        {QFileDevice::ReadGroup, u'r'}, {QFileDevice::WriteGroup, u'w'}, {QFileDevice::ExeGroup, u'x'},
        {QFileDevice::ReadOther, u'r'}, {QFileDevice::WriteOther, u'w'}, {QFileDevice::ExeOther, u'x'}};
    QString text;
    for (const auto &[bit, letter] : bits)
        text += permissions.testFlag(bit) ? letter : QChar(u'-');
    return text;
}

FilePropertiesDialog::FilePropertiesDialog(const QString &path, QWidget *parent)
    : QDialog(parent)
{
    const QFileInfo info(path);
    setWindowTitle(LangText(QStringLiteral("Properties of "), QStringLiteral("Eigenschaften von "))
                   + info.fileName());

    auto *form = new QFormLayout;
    form->addRow(LangText(QStringLiteral("Path:"), QStringLiteral("Pfad:")), ValueLabel(info.absoluteFilePath()));
    form->addRow(LangText(QStringLiteral("Type:"), QStringLiteral("Typ:")), ValueLabel(TypeText(info)));
    form->addRow(LangText(QStringLiteral("Size:"), QStringLiteral("Grösse:")),
                 ValueLabel(QString::number(info.size()) + QStringLiteral(" Bytes")));
    form->addRow(LangText(QStringLiteral("Modified:"), QStringLiteral("Geändert am:")),
                 ValueLabel(TimeText(info.lastModified())));
    form->addRow(LangText(QStringLiteral("Last read:"), QStringLiteral("Zuletzt gelesen:")),
                 ValueLabel(TimeText(info.lastRead())));
    form->addRow(LangText(QStringLiteral("Owner:"), QStringLiteral("Besitzer:")),
                 ValueLabel(info.owner() + QStringLiteral(" / ") + info.group()));
    form->addRow(LangText(QStringLiteral("Permissions:"), QStringLiteral("Rechte:")),
                 ValueLabel(PermissionText(info.permissions())));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so a click arrives as rejected, not as accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}
