#pragma once

#include <QDialog>

class ClickLabel;
class QLabel;

// The installer's about box: version, builder and how to reach the maker.
class TInfos : public QDialog {
    Q_OBJECT
public:
    explicit TInfos(QWidget *parent = nullptr);

    QLabel *Label1; // "Setup " and the version
    QLabel *Label2; // the builder

public Q_SLOTS:
    void BitBtn1Click();
    void Label5Click(); // the maker's web page
    void Label6Click(); // a mail to the maker
};
