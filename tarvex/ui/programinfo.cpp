/*
 * Supplies the program's identity: version texts, window title, about box content, help location
 * and application-wide settings. The version comes from a build macro, and the title and product
 * line are formed from the version text passed in.
 */
#include "ui/programinfo.h"

#include "common/lang.h"
#include "common/paths.h"
#include "settings/settingslocation.h"
#include "ui/pictures.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString WithoutLastNumber(const QString &version)
{
    const qsizetype dot = version.lastIndexOf(u'.');
    // Text without a dot comes back unchanged, so a short version such as "3" is not emptied.
    return dot < 0 ? version : version.left(dot);
}

} // namespace

QString ProgramVersion()
{
    // QStringLiteral needs a literal, so the macro must expand to a quoted string.
    return QStringLiteral(TARVEX_VERSION_TEXT);
}

QString ShortVersion(const QString &version)
{
    return WithoutLastNumber(WithoutLastNumber(version));
}

QString WindowTitleFor(const QString &version)
{
    return QStringLiteral("Tarvex ") + ShortVersion(version) + QStringLiteral(" - ")
           + LangText(QStringLiteral("distribution tool"), QStringLiteral("Auslieferungstool"));
}

QString ProductLineFor(const QString &version)
{
    return QStringLiteral("Tarvex ") + version;
}

AboutBox::Content TarvexAbout()
{
    AboutBox::Content content;
    content.icon = Pictures::ProgramPixmap(32);
    content.product = ProductLineFor(ProgramVersion());
    content.subtitle = QStringLiteral("Tarvex delivery tool");
    content.detail = QStringLiteral("Scheduled FTP uploads with ledger and error mail\n") + SettingsFileLine();
    content.makerLogo = Pictures::MakerLogo();
    content.linkToolTips = true;
    return content;
}

QString HelpFilePath()
{
    const QString beside = FileBesideExecutable(QStringLiteral("hlp"));
    // A help file beside the program wins over the packaged one. The fallback path is returned
    // without a check that it exists.
    if (QFileInfo::exists(beside))
        return beside;
    // Installed as a package: the program in <prefix>/bin, its help in <prefix>/share/tarvex/.
    return QDir::cleanPath(FolderOf(beside) + QStringLiteral("../share/tarvex/") + FileNameOf(beside));
}

QString HelpTopic()
{
    return LangText(QStringLiteral("hlp_index_e"), QStringLiteral("hlp_index"));
}


// Call this after the QApplication is constructed, since the window icon is drawn into pixmaps.
void SetUpApplication()
{
    QApplication::setApplicationName(QStringLiteral("Tarvex"));
    QApplication::setDesktopFileName(QStringLiteral("tarvex"));
    QApplication::setWindowIcon(Pictures::ProgramIcon());
    // The window hides in the notification area while minimized; closing goes through the
    // Exit question, so hiding the last window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
}
