#ifndef WINDOWDRIVER_H
#define WINDOWDRIVER_H

#include <QList>
#include <QPair>
#include <QString>

QT_BEGIN_NAMESPACE
class QProcess;
class QWidget;
QT_END_NAMESPACE

// How long a test waits for the tool or the window, in ms: ample for a loaded
// machine, as a wait ends once its condition holds.
const int kLongWait = 60000;

// Field values by object name; the name "auto" sets the automatic-mode box ("on" or "off").
using Fields = QList<QPair<QString, QString>>;

// Sets the fields with QLineEdit::setText, which bypasses the validators.
void setFields(QWidget *window, const Fields &fields);
// A form that passes every check, in reference-image mode, with both images at imagePath.
void fillValidForm(QWidget *window, const QString &imagePath);
void press(QWidget *window, const char *buttonName);
QString logText(QWidget *window);
QProcess *toolProcess(QWidget *window);

#endif // WINDOWDRIVER_H
