#include "DesktopUpdates.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kInstall = QStringLiteral("Install & Relaunch");

// The interactive check's answer as a window-modal alert in front of everything; the first button
// is the default one.
void showAlert(const UpdateChecker::Alert& alert, std::function<void()> install)
{
    auto* box = new QMessageBox(alert.warning ? QMessageBox::Warning : QMessageBox::Information, alert.title, alert.text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAccessibleName(alert.title);
    for (const QString& title : alert.buttons) {
        QPushButton* button = box->addButton(QString(title).replace(u'&', QStringLiteral("&&")),
                                             title == kInstall ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setAccessibleName(title);
        if (title == alert.buttons.first())
            box->setDefaultButton(button);
    }
    QObject::connect(box, &QMessageBox::buttonClicked, box, [install = std::move(install)](QAbstractButton* button) {
        if (button->accessibleName() == kInstall && install)
            install();
    });
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace

UpdateService* makeDesktopUpdates(DictationController* dictation, MeetingControl* meetings)
{
    return new UpdateService(dictation, meetings, &showAlert, QCoreApplication::instance());
}
