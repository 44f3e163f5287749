// readUIntField on its own: what it accepts, what it refuses, with or without
// a box, and what it leaves in the caller's value.
#include "fieldreader.h"
#include "modaldialogs.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>

// Feeds readUIntField one text and one upper limit per row and checks the result, the caller's
// variable and the warning box together. Three outcomes show: an accepted number is stored; an
// empty text, or a number above the limit that still fits 64 bits, raises a box and leaves the
// variable alone; text that does not convert is refused without a box and stores 0.
class FieldReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void shouldReadOrRefuse_data();
    void shouldReadOrRefuse();
};

void FieldReaderTest::shouldReadOrRefuse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("maximum");
    QTest::addColumn<QString>("box");       // expected box text, empty for none
    QTest::addColumn<bool>("result");
    QTest::addColumn<quint32>("value");     // afterwards; the caller's value starts at 777

    const quint32 max32 = 4294967295u;
    const QString empty = QString::fromUtf8("width 的输入不能为空!");
    const QString range = QString::fromUtf8("width 的值超出范围!");

    QTest::newRow("empty") << "" << max32 << empty << false << 777u;
    QTest::newRow("decimal") << "640" << max32 << "" << true << 640u;
    QTest::newRow("hex, lower x") << "0x1F" << max32 << "" << true << 31u;
    QTest::newRow("hex, upper X") << "0X1f" << max32 << "" << true << 31u;
    QTest::newRow("0x alone") << "0x" << max32 << "" << false << 0u;
    QTest::newRow("leading zero is not octal") << "010" << max32 << "" << true << 10u;
    QTest::newRow("maximum") << "4294967295" << max32 << "" << true << max32;
    QTest::newRow("maximum + 1") << "4294967296" << max32 << range << false << 777u;
    QTest::newRow("hex above maximum") << "0x100000000" << max32 << range << false << 777u;
    // This is 2^64, one more than a 64-bit integer can hold, so it counts as no number; 2^32 above
    // still converts and is reported as out of range.
    QTest::newRow("too large for 64 bits") << "18446744073709551616" << max32 << "" << false << 0u;
    QTest::newRow("minus") << "-1" << max32 << "" << false << 0u;
    QTest::newRow("trailing letter") << "12a" << max32 << "" << false << 0u;
    QTest::newRow("group separator") << "1,920" << max32 << "" << false << 0u;
    // The prefix counts only at the very start, although plain decimal digits may have spaces
    // around them.
    QTest::newRow("space before hex") << " 0x1F" << max32 << "" << false << 0u;
    QTest::newRow("spaces around decimal") << " 12 " << max32 << "" << true << 12u;
    QTest::newRow("small maximum, equal") << "100" << 100u << "" << true << 100u;
    QTest::newRow("small maximum, above") << "101" << 100u << range << false << 777u;
}

void FieldReaderTest::shouldReadOrRefuse()
{
    QFETCH(QString, text);
    QFETCH(quint32, maximum);
    QFETCH(QString, box);
    QFETCH(bool, result);
    QFETCH(quint32, value);

    QGroupBox group;
    auto *edit = new QLineEdit(&group);
    edit->setText(text);
    group.show();

    // Has to exist before the call, as a modal box would otherwise hold the test until somebody
    // closed it.
    ModalDialogs dialogs;
    // No row stores 777 as a result, so finding it afterwards shows that the variable was left
    // alone.
    quint32 read = 777;
    QCOMPARE(readUIntField(edit, &read, QStringLiteral("width"), maximum), result);
    QCOMPARE(read, value);
    QCOMPARE(edit->text(), text);

    if (box.isEmpty()) {
        // Accepted numbers and silent refusals both end here.
        QVERIFY(dialogs.seen.isEmpty());
        return;
    }
    QCOMPARE(dialogs.seen.size(), 1);
    const ModalDialogs::Seen &shown = dialogs.seen.first();
    QCOMPARE(shown.className, QStringLiteral("QMessageBox"));
    QCOMPARE(shown.title, QString::fromUtf8("警告"));
    QCOMPARE(shown.text, box);
    QCOMPARE(shown.icon, int(QMessageBox::Warning));
    QCOMPARE(shown.buttons, int(QMessageBox::Ok));
    // Asked for no default button, Qt makes the only accepting button the default.
    QCOMPARE(shown.defaultButton, int(QMessageBox::Ok));
    // The box belongs to the group around the edit, not to the edit itself.
    QCOMPARE(shown.parent, static_cast<QWidget *>(&group));
}

QTEST_MAIN(FieldReaderTest)
#include "fieldreadertest.moc"
