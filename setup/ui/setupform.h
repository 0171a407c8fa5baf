#pragma once

#include "extraresmanager.h"
#include "setuplist.h"

#include <QCoreApplication>
#include <QWidget>

#include <functional>
#include <memory>

class ClickLabel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TInfos;

// The installer's window: the target folder, what the setup list says, and the install button.
class TSetupForm : public QWidget {
    Q_OBJECT
public:
    // Reads the payload of executable, the running program unless told otherwise.
    explicit TSetupForm(const QString &executable = QCoreApplication::applicationFilePath(),
                        QWidget *parent = nullptr);
    ~TSetupForm() override;

    QString GetVersion() const;
    bool MyMkDir(const QString &path) const;

    // Replaces the folder picker for tests; it gets the instruction text and returns the chosen
    // folder, empty when cancelled. An empty function restores the picker.
    static void SetFolderPicker(std::function<QString(QWidget *, const QString &)> picker);

public Q_SLOTS:
    void Edit1Change();
    void SpeedButton1Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void Image1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateControls();
    void FormCreate();
    void ApplySetupList();
    void ShowReadme();
    void Install();
    void StartAutoStartProgram(const QString &folder);
    void FormClose();

    QLabel *Label1;
    QLineEdit *Edit1;
    QToolButton *SpeedButton1;
    QPlainTextEdit *Memo1;
    QCheckBox *CheckBox2;
    QCheckBox *CheckBox1;
    QPushButton *BitBtn1;
    QPushButton *BitBtn3;
    QPushButton *BitBtn2;
    ClickLabel *Image1;
    TInfos *Infos;
    TExtraResManager ExtraResManager1;

    QString m_executable;
    SetupFolders m_folders;
    QString m_listPath;
    std::unique_ptr<SetupList> m_list;
};
