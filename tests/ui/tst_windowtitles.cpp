// The delivery tool's window titles as the window system shows them: the main window, a question
// box and the about box, in English and German, carry exactly their own titles, nothing appended.
#include "app/deliveryservice.h"
#include "tests/ui/windowsystemtitle.h"
#include "ui/mainwindow.h"
#include "ui/programinfo.h"

#include <QTemporaryDir>

class TestWindowTitles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        SetUpApplication();
    }

    void cleanup()
    {
        qputenv("LANG", "C.UTF-8");
    }

    void titles_data()
    {
        AddLanguageRows();
    }
    void titles()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, question);
        const QString mainWindow = QStringLiteral("Tarvex %1 - ").arg(ShortVersion(ProgramVersion()))
                                   + (locale.startsWith("de") ? QStringLiteral("Auslieferungstool")
                                                              : QStringLiteral("distribution tool"));
        qputenv("LANG", locale);
        DeliveryService service(m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini")));
        MainWindow window(service);
        window.terminate = [] {};
        window.show();
        QCOMPARE(WindowSystemTitle(&window), mainWindow);
        QCOMPARE(TitleOfBoxOpenedBy([&window] { window.askToExit(); }), question);
        QCOMPARE(TitleOfBoxOpenedBy([&window] { window.showAbout(); }), QStringLiteral("Info"));
    }
};

QTEST_MAIN(TestWindowTitles)
#include "tst_windowtitles.moc"
