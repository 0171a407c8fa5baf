#pragma once

#include <QDialog>
#include <QFileDevice>
#include <QString>

// "rwxr-x---" for the owner, group and others.
QString PermissionText(QFileDevice::Permissions permissions);

// A small window with a file's path, type, size, times, owner and permissions.
class FilePropertiesDialog : public QDialog {
    Q_OBJECT

public:
    FilePropertiesDialog(const QString &path, QWidget *parent);
};
