/*
 * Takes the text of one form field through three tests in turn, empty, too large and not a number,
 * and writes the caller's value only once the first two are passed.
 */
#include "fieldreader.h"

#include <QLineEdit>
#include <QMessageBox>

bool readUIntField(QLineEdit *edit, quint32 *value, QString fieldName, quint32 maximum)
{
    const QString text = edit->text();
    if (text.isEmpty()) {
        QMessageBox::warning(edit->parentWidget(), QString::fromUtf8("警告"),
                             fieldName + QString::fromUtf8(" 的输入不能为空!"),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }

    bool ok = false;
    // Parsed in 64 bits so that 4294967296 is compared with maximum as it is, not wrapped to 0 by
    // a narrower type. "0x10" gives 16.
    qulonglong number = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        number = text.mid(2).toULongLong(&ok, 16);
    else
        number = text.toULongLong(&ok, 10);

    // A failed conversion yields 0, so it never reaches the range message.
    if (number > maximum) {
        QMessageBox::warning(edit->parentWidget(), QString::fromUtf8("警告"),
                             fieldName + QString::fromUtf8(" 的值超出范围!"),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    if (!ok) {
        *value = 0;
        return false;
    }
    *value = static_cast<quint32>(number);
    return true;
}
