#pragma once

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <functional>

class ClickLabel;
class QFrame;
class QLabel;
class QPushButton;

// The about box of both programs: the program's icon, its product line with the version, two
// lines about it, the maker's mail address, logo and web address, and OK. Each program passes
// what it shows; the maker's addresses are the same for both.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    // The installer keeps its fixed 297 x 161 frame with an 11-pixel font and thin frames;
    // tarvex's box is sized by layouts to its font.
    enum class Arrangement { FixedFrame, Flowing };

    struct Content {
        QPixmap icon;      // 32 x 32
        QString product;   // the bold first line, "Tarvex 3.1.0.0"
        QString subtitle;  // the line below it
        QString detail;    // the line above the mail address
        QPixmap makerLogo; // 64 x 32
        QIcon okIcon;      // none: a plain button
        bool linkToolTips = false; // the links name their targets in tool tips
        Arrangement arrangement = Arrangement::Flowing;
        std::function<void(const QUrl &)> openUrl; // none: the desktop's opener
    };

    explicit AboutBox(const Content &content, QWidget *parent = nullptr);

    void setProduct(const QString &text);
    void setSubtitle(const QString &text);

private:
    void openHomepage();
    void writeMailToMaker();
    void createWidgets(const Content &content);
    void placeInFixedFrame();
    void arrangeInLayouts();
    void openLink(const QUrl &url) const;

    QLabel *m_iconLabel = nullptr;
    QLabel *m_productLabel = nullptr;
    QLabel *m_subtitleLabel = nullptr;
    QLabel *m_detailLabel = nullptr;
    ClickLabel *m_mailLink = nullptr;
    QFrame *m_rule = nullptr;
    ClickLabel *m_logoLink = nullptr;
    ClickLabel *m_webLink = nullptr;
    QPushButton *m_okButton = nullptr;
    std::function<void(const QUrl &)> m_openUrl;
};
