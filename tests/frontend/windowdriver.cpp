/*
 * Lets tests drive the window through the object names of its child widgets: fill in fields, click
 * buttons, read the log and find the tool's process. Form filling goes through setFields, which
 * applies its entries in the order given, so a later entry for the same field wins.
 */
#include "windowdriver.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

void setFields(QWidget *window, const Fields &fields)
{
    for (const auto &field : fields) {
        if (field.first == QLatin1String("auto")) {
            window->findChild<QCheckBox *>(QStringLiteral("autopicCheckBox"))
                ->setChecked(field.second == QLatin1String("on"));
            continue;
        }
        auto *edit = window->findChild<QLineEdit *>(field.first);
        // qFatal ends the whole test program, so a misspelled field name cannot pass for a field
        // left empty.
        if (!edit)
            qFatal("no field %s", qPrintable(field.first));
        edit->setText(field.second);
    }
}

void fillValidForm(QWidget *window, const QString &imagePath)
{
    setFields(window, {{"widthEdit", "640"}, {"heightEdit", "480"}, {"rowEdit", "9"}, {"colEdit", "11"},
                       {"inputstdpicEdit", imagePath}, {"dispicEdit", imagePath}});
}

void press(QWidget *window, const char *buttonName)
{
    QTest::mouseClick(window->findChild<QPushButton *>(QString::fromLatin1(buttonName)), Qt::LeftButton);
}

QString logText(QWidget *window)
{
    return window->findChild<QPlainTextEdit *>(QStringLiteral("messageEdit"))->toPlainText();
}

QProcess *toolProcess(QWidget *window)
{
    // A null result means that no process object exists under the window.
    return window->findChild<QProcess *>();
}
