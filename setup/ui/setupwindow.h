#pragma once

#include "setup/extraresmanager.h"
#include "setup/setuplist.h"

#include <QCoreApplication>
#include <QWidget>

#include <functional>
#include <memory>

class AboutBox;
class ClickLabel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// The application's name "Setup", as the task bar shows it; window titles are left exactly as
// set, with no application display name appended.
void SetUpInstallerApplication();

// The installer's window: the target folder, what the setup list says, and the install button.
class SetupWindow : public QWidget {
    Q_OBJECT
public:
    // Reads the payload of executable, the running program unless told otherwise.
    explicit SetupWindow(const QString &executable = QCoreApplication::applicationFilePath(),
                        QWidget *parent = nullptr);
    ~SetupWindow() override;

    // The private folder holding the extracted setup list and read-me; empty once closed.
    QString WorkFolder() const;

    // Replaces the folder picker for tests; it gets the instruction text and returns the chosen
    // folder, empty when cancelled. An empty function restores the picker.
    static void SetFolderPicker(std::function<QString(QWidget *, const QString &)> picker);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void updateInstallButton();
    void browseTargetFolder();
    void install();
    void showAboutBox();
    void openUpxPage();
    void CreateControls();
    void FormCreate();
    void ApplySetupList();
    void OfferAutoStart(const QString &program);
    void ShowReadme();
    void installPayload();
    void StartAutoStartProgram(const QString &folder);
    void FormClose();

    QLabel *m_targetLabel;
    QLineEdit *m_targetEdit;
    QToolButton *m_browseButton;
    QPlainTextEdit *m_infoText;
    QCheckBox *m_autoStartBox;
    QCheckBox *m_closeWhenDoneBox;
    QPushButton *m_installButton;
    QPushButton *m_aboutButton;
    QPushButton *m_exitButton;
    ClickLabel *m_upxNote;
    AboutBox *m_aboutBox;
    TExtraResManager m_payload;

    QString m_executable;
    SetupFolders m_folders;
    std::unique_ptr<SetupWorkFolder> m_workFolder;
    QString m_listPath;
    std::unique_ptr<SetupList> m_list;
    QString m_autoStartProgram; // a plain file name, or empty when nothing is offered
};
