#ifndef MODALDIALOGS_H
#define MODALDIALOGS_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// Answers the modal dialogs that the code under test opens, from a timer that
// watches QApplication::activeModalWidget(), and records what each one showed.
// Message boxes are answered with their Ok button; file dialogs with the next
// queued answer (a path to choose, or cancel when the queue is empty).
class ModalDialogs : public QObject
{
    Q_OBJECT

public:
    struct Seen {
        QString className;     // "QMessageBox" or "QFileDialog"
        QString title;
        QWidget *parent = nullptr;
        // Message boxes
        QString text;
        int icon = -1;
        int buttons = 0;       // QMessageBox::StandardButtons
        int defaultButton = 0; // the default button's StandardButton
        // File dialogs
        QStringList nameFilters;
        int acceptMode = -1;
        int fileMode = -1;
    };

    explicit ModalDialogs(QObject *parent = nullptr);

    // The next file dialog selects path and accepts.
    void chooseFile(const QString &path) { answers.enqueue(path); }
    // The next file dialog is cancelled (as is any dialog with no queued path).
    void cancelFileDialog() { answers.enqueue(QString()); }

    QList<Seen> seen;

private:
    void poll();

    QTimer timer;
    QPointer<QWidget> lastHandled;
    QQueue<QString> answers;
};

#endif // MODALDIALOGS_H
