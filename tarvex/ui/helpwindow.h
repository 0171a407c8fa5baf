#pragma once

#include <QWidget>

class QTextBrowser;

// The help viewer: shows the HTML help file at a topic, found by its anchor name. A missing
// file or topic is said in the window itself.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget *parent = nullptr);

    void showTopic(const QString &helpFile, const QString &topic);

    QTextBrowser *browser;
};

// Whether an HTML document holds an anchor of this name.
bool HasAnchor(const QString &html, const QString &anchor);
