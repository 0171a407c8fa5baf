/*
 * Shows one topic of an HTML help file in a browser window. Each call of showTopic reads the file
 * again and asks HasAnchor for the topic before it loads the page, so that an unknown topic leads
 * to a message and not to the top of the page.
 */
#include "ui/helpwindow.h"

#include "common/lang.h"
#include "ui/pictures.h"

#include <QFile>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

bool HasAnchor(const QString &html, const QString &anchor)
{
    QTextDocument document;
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The block's own format is searched as well, since a block without text has no fragments
        // to go through.
        if (block.charFormat().anchorNames().contains(anchor))
            return true;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().anchorNames().contains(anchor))
                return true;
        }
    }
    return false;
}

HelpWindow::HelpWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Help"));
    setWindowIcon(Pictures::MenuIcon(1));
    browser = new QTextBrowser(this);
    browser->setOpenExternalLinks(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    resize(640, 560);
}

void HelpWindow::showTopic(const QString &helpFile, const QString &topic)
{
    setWindowTitle(LangText(QStringLiteral("Tarvex Help"), QStringLiteral("Tarvex-Hilfe")));
    QFile file(helpFile);
    if (!file.open(QIODevice::ReadOnly)) {
        browser->setPlainText(
            LangText(QStringLiteral("The help file %1 cannot be opened."),
                     QStringLiteral("Die Hilfedatei %1 kann nicht geöffnet werden."))
                .arg(helpFile));
    } else {
        const QString html = QString::fromUtf8(file.readAll());
        if (HasAnchor(html, topic)) {
            browser->setHtml(html);
            // The window is shown before scrolling because the anchor's position depends on how
            // the text wraps at the browser's real width.
            show();
            browser->scrollToAnchor(topic);
        } else {
            browser->setPlainText(
                LangText(QStringLiteral("The help file %1 has no topic \"%2\"."),
                         QStringLiteral("Die Hilfedatei %1 enthält kein Thema \"%2\"."))
                    .arg(helpFile, topic));
        }
    }
    // After a found topic this changes nothing; the two message branches need it. raise() and
    // activateWindow() bring forward a window already open behind others.
    show();
    raise();
    activateWindow();
}
