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
// queued answer (a path to choose, or cancel when the queue is empty). A dialog
// that stays open is answered again on later polls, and closed unanswered with
// a warning once it has refused 20 answers, so that a test fails, not hangs.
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
    // A dialog that is open (or was, until the next poll), with its answer.
    struct Open {
        QPointer<QWidget> widget;
        QString path;          // file dialogs: the path to choose, empty to cancel
        int answered = 0;      // how many answers it has been given
        bool answerDue = false;
    };

    void poll();
    void answer(const QPointer<QWidget> &widget);

    QTimer timer;
    QList<Open> open;
    QQueue<QString> answers;
};

#endif // MODALDIALOGS_H
