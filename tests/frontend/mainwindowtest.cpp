// The window itself: its meta-object, the read-only log, the validators as an
// operator meets them by typing, the mode switch and the two image choosers.
#include "mainwindow.h"
#include "modaldialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Drives a real MainWindow through simulated keys and clicks, then compares the widget states and
// texts that result. Qt Test calls init() and cleanup() around each test function and each data
// row, so no text or mode carries over from one to the next. A function ending in _data supplies
// the rows that its namesake fetches by column name. Widgets are looked up by object name, which
// ties these tests to the names in the form. In the chooser tests a ModalDialogs object must
// exist, with its answer queued, before the click that opens a dialog.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldDeclareExactlyTheEightPrivateSlots();
    void shouldKeepTheLogReadOnlyButSelectable();
    void shouldFilterTypedInput_data();
    void shouldFilterTypedInput();
    void shouldTakeTheAngleAsTheCheckReadsIt_data();
    void shouldTakeTheAngleAsTheCheckReadsIt();
    void shouldSwitchModes();
    void shouldIgnorePartialAndUnknownStates();
    void shouldFillPathFromChooser_data();
    void shouldFillPathFromChooser();
    void shouldNotOpenStandardChooserInAutomaticMode();

private:
    // Finds a descendant by type and object name together. A wrong name or type stops at the
    // assert in a debug build, not later at a null pointer.
    template <typename T> T *child(const char *name) const
    {
        T *widget = window->findChild<T *>(QString::fromLatin1(name));
        Q_ASSERT(widget);
        return widget;
    }

    std::unique_ptr<MainWindow> window;
};

// Runs once, before the first window is built. Both settings are process-wide, so a test that
// changes the default locale has to put it back itself.
void MainWindowTest::initTestCase()
{
    // Widget file dialogs that the test can reach; the program itself keeps native ones.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The validators follow the default locale; pin it so that the separators are known.
    QLocale::setDefault(QLocale::c());
}

void MainWindowTest::init()
{
    window = std::make_unique<MainWindow>();
    window->show();
}

void MainWindowTest::cleanup()
{
    window.reset();
}

void MainWindowTest::shouldDeclareExactlyTheEightPrivateSlots()
{
    const QMetaObject *meta = window->metaObject();
    QCOMPARE(meta->className(), "MainWindow");
    QCOMPARE(meta->superClass(), &QMainWindow::staticMetaObject);
    // A count equal to its offset means that the class adds none of its own, since the offset is
    // the number of inherited entries. The same holds for the two lines below.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
    QCOMPARE(meta->classInfoCount(), meta->classInfoOffset());

    // The order matters: the loop compares by index, and moc numbers slots in the order of their
    // declaration. Signatures are in normalized form, without spaces or parameter names.
    const QList<QByteArray> expected{
        "on_autopicCheckBox_stateChanged(int)", "on_inputstdpicBtn_clicked()", "on_dispicBtn_clicked()",
        "on_outputBtn_clicked()", "onProcessOutput()", "onProcessError()",
        "onProcessFinished(int,QProcess::ExitStatus)", "on_outputReverseBtn_clicked()"};
    // Own methods only, inherited ones subtracted. A mismatch returns here, before the loop could
    // ask for an index that does not exist.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected[i]);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    // The cast goes up to QObject first, so that the way back down has to be resolved at run time
    // through the meta-object.
    QVERIFY(qobject_cast<MainWindow *>(static_cast<QObject *>(window.get())));
}

void MainWindowTest::shouldKeepTheLogReadOnlyButSelectable()
{
    auto *log = child<QPlainTextEdit>("messageEdit");
    QVERIFY(log->isReadOnly());
    // Checked separately because a log with no interaction flags at all would also count as
    // read-only, yet nobody could copy from it.
    QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByMouse);
    log->setFocus();
    QTest::keyClicks(log, QStringLiteral("typed"));
    // Also requires that a new window starts with an empty log.
    QCOMPARE(log->toPlainText(), QString());
}

// "stands" is the text left after the last key, "acceptable" whether the validator takes it as
// final. The two differ because a validator refuses a key only when the result is invalid; an
// unfinished or out-of-range number may stand as intermediate.
void MainWindowTest::shouldFilterTypedInput_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stands");
    QTest::addColumn<bool>("acceptable");

    auto row = [](const char *name, const char *field, const char *typed, const char *stands, bool acceptable) {
        QTest::newRow(name) << QString::fromLatin1(field) << QString::fromLatin1(typed)
                            << QString::fromLatin1(stands) << acceptable;
    };
    row("scale refuses letters", "scaleEdit", "abc", "", false);
    row("scale refuses a minus", "scaleEdit", "-900", "900", true);
    // Only the x is dropped: 0 stands, then 01, then 010, whose value 10 is too low to be
    // accepted.
    row("scale refuses 0x", "scaleEdit", "0x10", "010", false);
    row("scale refuses a fifth digit", "scaleEdit", "12345", "1234", false);
    row("scale leaves a low number", "scaleEdit", "818", "818", false);
    // 1500 has as many digits as the top, 1229, so the integer validator treats it as unfinished,
    // not invalid.
    row("scale leaves four digits above 1229", "scaleEdit", "1500", "1500", false);
    row("scale accepts its top", "scaleEdit", "1229", "1229", true);
    row("width refuses letters", "widthEdit", "w1", "1", true);
    row("width refuses a minus", "widthEdit", "-1", "1", true);
    row("width accepts 65536", "widthEdit", "65536", "65536", true);
    row("width leaves five digits above 65536", "widthEdit", "99999", "99999", false);
    // 12345 already stands when the 6 is refused, and it lies within the range, so the field ends
    // acceptable.
    row("width refuses a sixth digit", "widthEdit", "123456", "12345", true);
    // The comma is the group separator of the C locale pinned in initTestCase().
    row("width accepts a group separator", "widthEdit", "1,920", "1,920", true);
    row("width accepts a plus sign", "widthEdit", "+3", "+3", true);
    row("startposx refuses a minus", "startposxEdit", "-20", "20", true);
    row("theta refuses letters", "thetaEdit", "abc", "", false);
    row("theta refuses a third decimal", "thetaEdit", "1.234", "1.23", true);
    row("theta takes sign, digit, point, two decimals", "thetaEdit", "-4.255", "-4.25", true);
    row("theta refuses a sixth character", "thetaEdit", "123456", "12345", false);
    row("theta leaves a lone sign", "thetaEdit", "-", "-", false);
    row("theta leaves a number above 5", "thetaEdit", "7", "7", false);
    // 1e1 reads as 10, beyond the limit of 5, but it can be typed in full.
    row("theta leaves exponent notation", "thetaEdit", "1e1", "1e1", false);
    row("theta leaves 5.01", "thetaEdit", "5.01", "5.01", false);
}

void MainWindowTest::shouldFilterTypedInput()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stands);
    QFETCH(bool, acceptable);

    // The start-point fields carry their validator while disabled; enable them to type.
    child<QCheckBox>("autopicCheckBox")->setChecked(true);
    // The field name comes from the row at run time, so the lookup bypasses child() and checks for
    // null itself.
    auto *edit = window->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    edit->clear();
    // Typed key by key because setText() would bypass the validator, and refused characters would
    // then stay in the field.
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), stands);
    QCOMPARE(edit->hasAcceptableInput(), acceptable);
}

void MainWindowTest::shouldTakeTheAngleAsTheCheckReadsIt_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("C") << QLocale::c();
    QTest::newRow("German, a comma-decimal locale") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China);
}

void MainWindowTest::shouldTakeTheAngleAsTheCheckReadsIt()
{
    // The validators take the default locale when the window builds them.
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);
    // Replaces the window from init(), which was built under the C locale.
    window = std::make_unique<MainWindow>();
    window->show();
    // Restored before the first check, because a failing check returns from the function and would
    // leave the row's locale to later tests.
    QLocale::setDefault(QLocale::c());
    auto *theta = child<QLineEdit>("thetaEdit");

    theta->clear();
    QTest::keyClicks(theta, QStringLiteral("2,5"));
    // Only acceptance is tested here; what text is left after typing the comma is free, and is
    // printed on failure.
    QVERIFY2(!theta->hasAcceptableInput(), qPrintable(theta->text()));
    theta->clear();
    QTest::keyClicks(theta, QStringLiteral("2.5"));
    QCOMPARE(theta->text(), QStringLiteral("2.5"));
    QVERIFY(theta->hasAcceptableInput());
    bool read = false;
    QCOMPARE(theta->text().toDouble(&read), 2.5); // as the angle check reads it
    QVERIFY(read);
}

void MainWindowTest::shouldSwitchModes()
{
    auto *box = child<QCheckBox>("autopicCheckBox");
    // The order here is the order of the flags in both expected lists: two start-point fields,
    // then the standard image's button and path.
    QWidget *modeWidgets[] = {child<QLineEdit>("startposxEdit"), child<QLineEdit>("startposyEdit"),
                              child<QPushButton>("inputstdpicBtn"), child<QLineEdit>("inputstdpicEdit")};
    auto enabledStates = [&] {
        QList<bool> states;
        for (QWidget *w : modeWidgets)
            states << w->isEnabled();
        return states;
    };
    const QList<bool> referenceMode{false, false, true, true};
    const QList<bool> automaticMode{true, true, false, false};

    QCOMPARE(enabledStates(), referenceMode);
    child<QLineEdit>("inputstdpicEdit")->setText(QStringLiteral("std.bmp"));
    // Two rounds show that switching back and forth still works after the first return to
    // reference mode.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(enabledStates(), automaticMode);
        child<QLineEdit>("startposxEdit")->setText(QStringLiteral("20"));
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(enabledStates(), referenceMode);
    }
    // Disabled fields keep their texts across switches.
    QCOMPARE(child<QLineEdit>("inputstdpicEdit")->text(), QStringLiteral("std.bmp"));
    QCOMPARE(child<QLineEdit>("startposxEdit")->text(), QStringLiteral("20"));
    // The distorted image is needed in both modes, so its widgets stay enabled; after the last
    // round the window is in reference mode.
    QVERIFY(child<QPushButton>("dispicBtn")->isEnabled());
    QVERIFY(child<QLineEdit>("dispicEdit")->isEnabled());
}

void MainWindowTest::shouldIgnorePartialAndUnknownStates()
{
    auto *box = child<QCheckBox>("autopicCheckBox");
    auto *startX = child<QLineEdit>("startposxEdit");
    auto *browse = child<QPushButton>("inputstdpicBtn");

    // Only code can make the box partially checked.
    box->setTristate(true);
    // First from unchecked, then below from checked: a partial state must leave whichever mode was
    // in force, not fall back to one of them.
    box->setCheckState(Qt::PartiallyChecked);
    QVERIFY(!startX->isEnabled());
    QVERIFY(browse->isEnabled());

    box->setCheckState(Qt::Checked);
    box->setCheckState(Qt::PartiallyChecked);
    QVERIFY(startX->isEnabled());
    QVERIFY(!browse->isEnabled());

    // 7 is no Qt::CheckState, whose values are 0, 1 and 2. Invoking by name reaches the private
    // slot, and the call returns false if no slot matches.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "on_autopicCheckBox_stateChanged", Q_ARG(int, 7)));
    QVERIFY(startX->isEnabled());
    QVERIFY(!browse->isEnabled());
}

void MainWindowTest::shouldFillPathFromChooser_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("caption");
    QTest::newRow("distorted image") << "dispicBtn" << "dispicEdit" << QString::fromUtf8("选择畸变点图");
    QTest::newRow("standard image") << "inputstdpicBtn" << "inputstdpicEdit" << QString::fromUtf8("选择标准点图");
}

// Three clicks on one button: cancel, choose, cancel. The field may change only on the second.
void MainWindowTest::shouldFillPathFromChooser()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, caption);

    QTemporaryDir dir;
    // Non-ASCII folder and file names show that the path survives the trip through the dialog
    // unchanged.
    QVERIFY(QDir(dir.path()).mkdir(QString::fromUtf8("标定照片")));
    const QString image = dir.path() + QString::fromUtf8("/标定照片/点图.bmp");
    // The dialog is in ExistingFile mode, so the file must be there to be chosen. The temporary
    // QFile closes it at once, leaving it empty.
    QVERIFY(QFile(image).open(QIODevice::WriteOnly));

    auto *edit = window->findChild<QLineEdit *>(field);
    auto *browse = window->findChild<QPushButton *>(button);
    edit->setText(QStringLiteral("typed by hand.bmp"));

    ModalDialogs dialogs;
    // Queued before the click, since the click does not return until the dialog has been closed.
    dialogs.cancelFileDialog();
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(dialogs.seen.size(), 1);
    QCOMPARE(edit->text(), QStringLiteral("typed by hand.bmp"));

    // A reference into the list of records, so it is read before the next click appends to that
    // list.
    const ModalDialogs::Seen &shown = dialogs.seen.first();
    QCOMPARE(shown.className, QStringLiteral("QFileDialog"));
    QCOMPARE(shown.title, caption);
    QCOMPARE(shown.parent, static_cast<QWidget *>(window.get()));
    QCOMPARE(shown.nameFilters, QStringList{QString::fromUtf8("图像文件 (*.bmp)")});
    QCOMPARE(shown.acceptMode, int(QFileDialog::AcceptOpen));
    QCOMPARE(shown.fileMode, int(QFileDialog::ExistingFile));

    dialogs.chooseFile(image);
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(dialogs.seen.size(), 2);
    QCOMPARE(edit->text(), image);

    // A later cancel keeps the chosen path.
    dialogs.cancelFileDialog();
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(dialogs.seen.size(), 3);
    QCOMPARE(edit->text(), image);
}

void MainWindowTest::shouldNotOpenStandardChooserInAutomaticMode()
{
    child<QCheckBox>("autopicCheckBox")->setChecked(true);
    ModalDialogs dialogs;
    QTest::mouseClick(child<QPushButton>("inputstdpicBtn"), Qt::LeftButton);
    // Long enough for several 10 ms polls, so a dialog opened late would still be recorded.
    QTest::qWait(50);
    QVERIFY(dialogs.seen.isEmpty());

    dialogs.cancelFileDialog();
    // The counter-check: the same helper does record a dialog from the other button, so the empty
    // list above means that none was opened.
    QTest::mouseClick(child<QPushButton>("dispicBtn"), Qt::LeftButton);
    QCOMPARE(dialogs.seen.size(), 1);
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MainWindowTest)
#include "mainwindowtest.moc"
