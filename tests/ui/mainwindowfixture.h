/*
 * Gives tests a main window whose time, answers and files they control. Setting up builds no
 * window: window() creates the service and the window on first use, and child() with its typed
 * shorthands goes through window(). A test can therefore write the settings file or change m_now
 * before its first lookup. Questions reach the responder, which stores the request in m_requests
 * and returns m_answer. The clock, terminate and responder functions capture the fixture itself,
 * so it has to outlive their use.
 */
#pragma once

// The main window on the offscreen platform against a real settings file in a temporary
// folder, with a set clock, a replaced terminate, and questions answered through the message
// helper. Each test class calls setUpWindowTest() from init() and tearDownWindowTest() from
// cleanup(); widgets are found by their object names.
#include "app/deliveryservice.h"
#include "common/ui/userdialogs.h"
#include "settings/settingsfile.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

inline void UseLanguage(const QString &language)
{
    qputenv("LANG", language == u"de" ? QByteArrayLiteral("de_DE.UTF-8") : QByteArrayLiteral("en_US.UTF-8"));
}

inline QByteArray FileBytes(const QString &path)
{
    // A file that cannot be opened gives the same empty array as a file without content.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // On a failed open QVERIFY records the failure and returns from this function only; the
    // calling test runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MainWindowFixture {
protected:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DeliveryService> m_service;
    std::unique_ptr<MainWindow> m_window;
    QList<UserDialogs::Request> m_requests;
    bool m_answer = true;
    bool m_terminated = false;
    QDateTime m_now;

    QString settingsPath() const { return m_dir->filePath(QStringLiteral("tarvex.ini")); }
    QString sourceFile() const { return m_dir->filePath(QStringLiteral("report.csv")); }

    MainWindow &window()
    {
        if (!m_window) {
            m_service = std::make_unique<DeliveryService>(settingsPath());
            m_window = std::make_unique<MainWindow>(*m_service);
            // The clock reads m_now at each call, so a test moves time on by assigning m_now, even
            // after the window exists.
            m_window->setClock([this] { return m_now; });
            m_window->terminate = [this] { m_terminated = true; };
        }
        return *m_window;
    }

    // The window's object of that name; a missing one ends the test run.
    template <typename T>
    T *child(const QString &name)
    {
        T *found = window().findChild<T *>(name);
        if (!found)
            qFatal("the main window has no %s", qPrintable(name));
        return found;
    }

    QLineEdit *edit(const char *name) { return child<QLineEdit>(QLatin1StringView(name)); }
    QPushButton *button(const char *name) { return child<QPushButton>(QLatin1StringView(name)); }
    QCheckBox *box(const char *name) { return child<QCheckBox>(QLatin1StringView(name)); }
    QRadioButton *radio(const char *name) { return child<QRadioButton>(QLatin1StringView(name)); }
    QLabel *label(const char *name) { return child<QLabel>(QLatin1StringView(name)); }
    QGroupBox *group(const char *name) { return child<QGroupBox>(QLatin1StringView(name)); }
    QAction *action(const char *name) { return child<QAction>(QLatin1StringView(name)); }
    QListWidget *slotList() { return child<QListWidget>(QStringLiteral("slotList")); }
    QTreeWidget *jobList() { return child<QTreeWidget>(QStringLiteral("jobList")); }
    // The schedule list's preset menu entries, "no selection" first.
    QList<QAction *> presetActions() { return child<QMenu>(QStringLiteral("presetMenu"))->actions(); }

    QStringList questions() const
    {
        QStringList texts;
        for (const UserDialogs::Request &request : m_requests)
            texts.append(request.text);
        return texts;
    }

    int markedSlots()
    {
        const QListWidget *list = slotList();
        int marked = 0;
        // The comparison counts 1 for a checked row and 0 for an unchecked or partly checked one:
        // two ticked rows out of five give 2.
        for (int index = 0; index < list->count(); ++index)
            marked += list->item(index)->checkState() == Qt::Checked;
        return marked;
    }

    void setUpWindowTest()
    {
        qputenv("LANG", "C.UTF-8");
        m_dir = std::make_unique<QTemporaryDir>();
        WriteFile(sourceFile(), "a;b\n");
        m_requests.clear();
        m_answer = true;
        m_terminated = false;
        m_now = QDateTime(QDate(2024, 5, 6), QTime(10, 2, 0));
        // m_answer is read when the question is asked, so a test can change it between two
        // questions.
        UserDialogs::SetResponder([this](const UserDialogs::Request &request) {
            m_requests.append(request);
            return m_answer;
        });
    }

    void tearDownWindowTest()
    {
        // The window holds a reference to the service and must go first. The responder is removed
        // only afterwards, so a question asked while the window closes still gets its answer.
        m_window.reset();
        m_service.reset();
        m_dir.reset();
        UserDialogs::SetResponder({});
        qputenv("LANG", "C.UTF-8");
    }
};
