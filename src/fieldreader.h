#ifndef FIELDREADER_H
#define FIELDREADER_H

#include <QString>
#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QLineEdit;
QT_END_NAMESPACE

// Reads a non-negative whole number (decimal, or hexadecimal behind "0x") from
// edit into value. An empty field or a number above maximum gets a warning box
// parented to the field's container; any other text that is not a number is
// refused silently with value set to 0. Returns whether the caller may go on.
bool readUIntField(QLineEdit *edit, quint32 *value, QString fieldName, quint32 maximum);

#endif // FIELDREADER_H
