#include "modaldialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace {

// An answer closes its dialog at once; one that is still open after this many
// answers refused them (a path it will not accept), so it is closed unanswered
// rather than left to hang the test.
const int kMaxAnswers = 20;

ModalDialogs::Seen describe(QWidget *widget)
{
    ModalDialogs::Seen record;
    record.className = QString::fromLatin1(widget->metaObject()->className());
    record.title = widget->windowTitle();
    record.parent = widget->parentWidget();
    if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        record.text = box->text();
        record.icon = box->icon();
        record.buttons = int(box->standardButtons());
        record.defaultButton = box->defaultButton() ? int(box->standardButton(box->defaultButton())) : 0;
    } else if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
        record.nameFilters = dialog->nameFilters();
        record.acceptMode = dialog->acceptMode();
        record.fileMode = dialog->fileMode();
    }
    return record;
}

void closeUnanswered(QWidget *widget)
{
    if (auto *dialog = qobject_cast<QDialog *>(widget))
        dialog->reject();
    else
        widget->close();
}

} // namespace

ModalDialogs::ModalDialogs(QObject *parent)
    : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &ModalDialogs::poll);
    timer.start(10);
}

void ModalDialogs::poll()
{
    // A dialog stays in the list while a box that it opened is up.
    open.erase(std::remove_if(open.begin(), open.end(),
                              [](const Open &o) { return !o.widget || !o.widget->isVisible(); }),
               open.end());

    QWidget *widget = QApplication::activeModalWidget();
    if (!widget || !widget->isVisible())
        return;
    auto it = std::find_if(open.begin(), open.end(), [widget](const Open &o) { return o.widget == widget; });
    if (it == open.end()) {
        Open dialog;
        dialog.widget = widget;
        if (qobject_cast<QFileDialog *>(widget) && !answers.isEmpty())
            dialog.path = answers.dequeue();
        seen.append(describe(widget));
        it = open.insert(open.end(), dialog);
    }
    if (it->answerDue)
        return;
    if (it->answered == kMaxAnswers) {
        qWarning("ModalDialogs: the %s \"%s\" is still open after %d answers; closing it unanswered",
                 widget->metaObject()->className(), qPrintable(widget->windowTitle()), kMaxAnswers);
        closeUnanswered(widget);
        return;
    }
    // Answered once this poll has returned: an answer may open a box of its
    // own (a file dialog asking before it replaces a file), and this timer
    // does not fire again while its slot is still running.
    it->answerDue = true;
    const QPointer<QWidget> guarded(widget);
    QTimer::singleShot(0, this, [this, guarded] { answer(guarded); });
}

void ModalDialogs::answer(const QPointer<QWidget> &widget)
{
    auto it = std::find_if(open.begin(), open.end(), [&widget](const Open &o) { return o.widget == widget; });
    if (!widget || !widget->isVisible() || it == open.end())
        return;
    it->answerDue = false;
    ++it->answered;
    const QString path = it->path; // the list may change under a box opened below

    if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    } else if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // selectFile() leaves the file name box alone while that box has the
        // focus, which it takes when the dialog is activated: an answer that
        // came after the activation left the box empty, and accepting an empty
        // box only opens the current folder, so the dialog stayed up for good.
        if (QWidget *focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides accept()
    } else {
        widget->close();
    }
}
