#pragma once

// Window titles as the window system shows them: the _NET_WM_NAME property of a window, read with
// xprop on the X server that xvfb-run starts for the test.

#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <functional>

inline QString WindowSystemTitle(QWidget *window)
{
    if (!window || !QTest::qWaitForWindowExposed(window))
        return QStringLiteral("<no window>");
    QProcess xprop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xprop.setProcessEnvironment(environment);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("-notype"), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(10000))
        return QStringLiteral("<xprop did not answer>");
    // _NET_WM_NAME = "title"
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype first = line.indexOf(u'"');
    const qsizetype last = line.lastIndexOf(u'"');
    return first >= 0 && last > first ? line.mid(first + 1, last - first - 1) : line;
}

// Opens a modal box through open, reads its title and closes the box again.
inline QString TitleOfBoxOpenedBy(const std::function<void()> &open)
{
    QString title = QStringLiteral("<no box>");
    QTimer::singleShot(0, [&title] {
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget(), 5000);
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        title = WindowSystemTitle(box);
        if (box)
            box->reject();
    });
    open();
    return title;
}

// The rows of a titles test: the locale and the title of a question box in its language.
inline void AddLanguageRows()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("question");
    QTest::newRow("English") << QByteArray("en_US.UTF-8") << QStringLiteral("Confirm");
    QTest::newRow("German") << QByteArray("de_DE.UTF-8") << QStringLiteral("Bestätigen");
}
