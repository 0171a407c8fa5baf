// Takes pictures of the main window's tabs, the tray menu, the about box and the help window,
// for looking at the layout in both languages: run under an X server, e.g.
//   LANG=de_DE.UTF-8 xvfb-run -a -s "-screen 0 1280x1024x24" tarvex_screenshots <folder>
#include "app/deliveryservice.h"
#include "common/ui/aboutbox.h"
#include "engine/jobrunner.h"
#include "mail/mailsender.h"
#include "ui/barpopupmenu.h"
#include "ui/connectiondialog.h"
#include "ui/helpwindow.h"
#include "ui/mainwindow.h"
#include "ui/pictures.h"
#include "ui/programinfo.h"
#include "ui/statusarea.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QListWidget>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// The area is in screen coordinates, because window 0 stands for the whole screen: menus, window
// frames and whatever else lies there get into the picture. The wait runs the event loop for 400
// ms, so that what was just shown or changed is painted before the grab.
void Shoot(const QString &file, const QRect &area)
{
    QTest::qWait(400);
    QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(file);
}

// Both %1 marks are replaced by the folder: with /tmp/x the first job's source is the folder
// /tmp/x/ and the second's the file /tmp/x/prices.csv. The third job's source lies outside that
// folder.
void WriteSettings(const QString &path, const QString &folder)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QString text = QStringLiteral(
        "[Daily reports]\nSource=%1/\nServer=ftp.example.org\nUsername=reports\nPassword=\nPort=2121\n"
        "Folder=/incoming/reports\nSubfolders=1\nactive=1\nKillSource=0\n"
        "[Daily reports - Timer]\nTime-1=06:00\nTime-2=12:00\n"
        "[Price list]\nSource=%1/prices.csv\nServer=192.0.2.10\nUsername=shop\nPort=21\nFolder=/data\nactive=0\n"
        "[Old export]\nSource=/nowhere/export.txt\nServer=ftp.example.org\nUsername=x\nFolder=/x\nactive=1\n"
        "[SMTPSettings]\nHost=mail.example.org\nPort=25\n[MailSettings]\nsendto=ops@example.org\n"
        "replyto=tarvex@example.org\nbody-1=Tarvex on the shop server\nenabled=1\n").arg(folder);
    file.write(text.toUtf8());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QString out = application.arguments().value(1, QStringLiteral("."));
    // The topic that HelpTopic() picks decides the language part of the names: hlp_index gives de,
    // anything else en. With the folder "out" the first tab is saved as out/de-tab0.png or
    // out/en-tab0.png.
    const QString prefix = out + u'/' + (HelpTopic() == u"hlp_index" ? QStringLiteral("de") : QStringLiteral("en"));
    QTemporaryDir dir;
    // Opening for writing creates the file and the temporary QFile closes it at once, which leaves
    // an empty prices.csv as the second job's source.
    QFile(dir.filePath(QStringLiteral("prices.csv"))).open(QIODevice::WriteOnly);
    WriteSettings(dir.filePath(QStringLiteral("tarvex.ini")), dir.path());

    DeliveryService service(dir.filePath(QStringLiteral("tarvex.ini")));
    MainWindow window(service);
    window.setHelpFile(QStringLiteral(TARVEX_SOURCE_HELP_FILE));
    window.move(10, 10);
    window.show();
    QTest::qWait(600);
    auto *jobList = window.findChild<QTreeWidget *>(QStringLiteral("jobList"));
    jobList->setCurrentItem(jobList->topLevelItem(0));
    // The lines go straight into the log objects, so the pictures show filled logs without a
    // transfer or a mail.
    for (const char *line : {"#### B E G I N - Daily reports - 06.05.2024 10:00:01 ####", "< 220 ready",
                             "> USER reports", "< 331 Password required", "> PASS *******",
                             "< 230 Logged in", "> STOR /incoming/reports/summary.csv",
                             "< 226 Transfer complete", "#### E N D     - Daily reports - 06.05.2024 10:00:02 ####"})
        window.service().runner().ftpLog().appendCapped(QString::fromLatin1(line));
    for (const char *line : {"< 220 mail.example.org ESMTP", "> HELO Tarvex", "< 250 hello",
                             "> MAIL FROM:<tarvex@example.org>", "< 250 OK"})
        window.service().mail().smtpLog().appendCapped(QString::fromLatin1(line));
    // Read once, after the move and the wait, and used again below, so the window has to stay in
    // place. The 10 extra pixels are on the right and at the bottom.
    const QRect frame = window.frameGeometry().adjusted(0, 0, 10, 10);
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabs"));
    for (int tab = 0; tab < 4; ++tab) {
        tabs->setCurrentIndex(tab);
        Shoot(prefix + QStringLiteral("-tab%1.png").arg(tab), frame);
    }
    tabs->setCurrentIndex(0);

    // The click has to return while the dialog is still open, since the lookup, the picture and
    // the closing come after it.
    window.findChild<QPushButton *>(QStringLiteral("connectionButton"))->click();
    auto *connection = window.findChild<ConnectionDialog *>();
    // The dialog's frame is read before Shoot() starts its own wait, so this wait gives the window
    // system time to place the dialog first.
    QTest::qWait(300);
    Shoot(prefix + QStringLiteral("-connection.png"), connection->frameGeometry().adjusted(-5, -5, 5, 5));
    connection->reject();

    auto *presetMenu = window.findChild<QMenu *>(QStringLiteral("presetMenu"));
    // popup() returns at once, unlike exec(), so the picture can be taken with the menu open.
    presetMenu->popup(window.findChild<QListWidget *>(QStringLiteral("slotList"))->mapToGlobal(QPoint(20, 20)));
    Shoot(prefix + QStringLiteral("-presets.png"), frame.adjusted(0, 0, 200, 0));
    presetMenu->hide();

    auto *fileMenu = window.findChild<QMenu *>(QStringLiteral("fileMenu"));
    fileMenu->popup(window.mapToGlobal(QPoint(0, window.menuBar()->height())));
    Shoot(prefix + QStringLiteral("-menufile.png"), QRect(0, 0, 300, 200));
    fileMenu->hide();
    auto *helpMenu = window.findChild<QMenu *>(QStringLiteral("helpMenu"));
    helpMenu->popup(window.mapToGlobal(QPoint(40, window.menuBar()->height())));
    Shoot(prefix + QStringLiteral("-menuhelp.png"), QRect(0, 0, 300, 200));
    helpMenu->hide();

    window.statusArea().minimizeToTray();
    auto *trayMenu = window.findChild<QMenu *>(QStringLiteral("trayMenu"));
    trayMenu->popup(QPoint(700, 300));
    // Starts 50 pixels to the left of and above the point 700, 300 where the menu opens.
    Shoot(prefix + QStringLiteral("-traymenu.png"), QRect(650, 250, 300, 300));
    trayMenu->hide();
    window.statusArea().restoreFromTray();

    // Started before showAbout(), so that the picture and the closing run from the event loop even
    // if that call returns only when the box is closed.
    QTimer::singleShot(800, &application, [&] {
        Shoot(prefix + QStringLiteral("-about.png"), window.aboutBox()->frameGeometry().adjusted(-5, -5, 5, 5));
        window.aboutBox()->accept();
    });
    window.showAbout();

    window.showHelp();
    window.helpWindow()->move(10, 10);
    Shoot(prefix + QStringLiteral("-help.png"), window.helpWindow()->frameGeometry().adjusted(0, 0, 5, 5));
    window.helpWindow()->showTopic(QStringLiteral("/nonexistent/tarvex.hlp"), HelpTopic());
    Shoot(prefix + QStringLiteral("-helpmissing.png"), window.helpWindow()->frameGeometry().adjusted(0, 0, 5, 5));

    // The status icon's frames, four times enlarged.
    const QList<QPixmap> frames = Pictures::AniIcons();
    // Each frame has a cell of 72 pixels: 64 for the picture and a margin of 4 on each side. Frame
    // 2 is thus drawn from x = 2 * 72 + 4 = 148.
    QPixmap strip(frames.size() * 72, 72);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (qsizetype i = 0; i < frames.size(); ++i)
        painter.drawPixmap(QRect(int(i) * 72 + 4, 4, 64, 64), frames.at(i));
    // Drawing has to be finished before the pixmap is saved.
    painter.end();
    // The name has no language part, so a run in the other language with the same folder writes
    // this file again.
    strip.save(out + QStringLiteral("/aniicons.png"));
    return 0;
}
