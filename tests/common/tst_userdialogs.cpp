/*
 * Checks that UserDialogs::Ask() labels its buttons in the language of the locale and returns true
 * for Yes and false for No. Ask() does not return until the box is answered, so a timer started
 * beforehand finds the open box, notes its labels and clicks a button. Both are compared only
 * after Ask() has returned.
 */
#include "common/ui/userdialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class TestUserDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { qputenv("LANG", "C.UTF-8"); }

    // A real question box, answered by pressing one of its buttons.
    void questionButtonsSpeakTheUsersLanguage_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("no");
        QTest::addColumn<bool>("pressYes");
        QTest::newRow("English, Yes") << QByteArray("en_US.UTF-8") << "&Yes" << "&No" << true;
        QTest::newRow("English, No") << QByteArray("en_US.UTF-8") << "&Yes" << "&No" << false;
        QTest::newRow("German, Ja") << QByteArray("de_DE.UTF-8") << "&Ja" << "&Nein" << true;
        QTest::newRow("Swiss, Nein") << QByteArray("de_CH.UTF-8") << "&Ja" << "&Nein" << false;
    }
    void questionButtonsSpeakTheUsersLanguage()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, yes);
        QFETCH(QString, no);
        QFETCH(bool, pressYes);
        qputenv("LANG", locale);
        QStringList shown;
        QTimer answerer;
        // Fires repeatedly, because the box may not be open at the first tick; the box's own event
        // loop keeps the timer running.
        answerer.setInterval(10);
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return; // not shown yet
            // Stopped before the click so that no further tick can press a button again.
            answerer.stop();
            // Read before the click, which closes the box.
            shown << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
            box->button(pressYes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        answerer.start();
        const bool answer = UserDialogs::Ask(nullptr, QStringLiteral("Confirm"), QStringLiteral("Go on?"));
        QCOMPARE(shown, (QStringList{yes, no}));
        QCOMPARE(answer, pressYes);
    }
};

QTEST_MAIN(TestUserDialogs)
#include "tst_userdialogs.moc"
