#pragma once

#include <QDialog>

class ClickLabel;
class QLabel;
class QPushButton;

// The about box: the program's icon, its product line with the full version, the maker's
// lines, mail and web address and logo.
class TInfos : public QDialog {
    Q_OBJECT
public:
    explicit TInfos(QWidget *parent = nullptr);

    QLabel *Image1;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label5;
    ClickLabel *Label6;
    ClickLabel *Image8;
    ClickLabel *Label4;
    QPushButton *BitBtn1;

    void Label5Click(); // opens the maker's web address
    void Label6Click(); // opens a mail to the maker
};
