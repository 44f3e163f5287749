#include "modaldialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

ModalDialogs::ModalDialogs(QObject *parent)
    : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &ModalDialogs::poll);
    timer.start(10);
}

void ModalDialogs::poll()
{
    QWidget *widget = QApplication::activeModalWidget();
    if (!widget || !widget->isVisible() || widget == lastHandled)
        return;
    lastHandled = widget;

    Seen record;
    record.className = QString::fromLatin1(widget->metaObject()->className());
    record.title = widget->windowTitle();
    record.parent = widget->parentWidget();

    if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        record.text = box->text();
        record.icon = box->icon();
        record.buttons = int(box->standardButtons());
        record.defaultButton = box->defaultButton() ? int(box->standardButton(box->defaultButton())) : 0;
        seen.append(record);
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
        return;
    }
    if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
        record.nameFilters = dialog->nameFilters();
        record.acceptMode = dialog->acceptMode();
        record.fileMode = dialog->fileMode();
        seen.append(record);
        const QString path = answers.isEmpty() ? QString() : answers.dequeue();
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides accept()
        }
        return;
    }
    seen.append(record);
    widget->close();
}
