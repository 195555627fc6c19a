#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

QString ErrorBoxText(const QString &message)
{
    if (message.endsWith(QLatin1Char('.')))
        return message;
    return message + QLatin1Char('.');
}

void ShowErrorBox(const QString &message, QWidget *parent)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vistaro"), ErrorBoxText(message),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("VistaroErrorBox"));
    box.exec();
}
