// The output buttons: the checks in their fixed order with their boxes, the
// save dialog, and the exact command line handed to the calibration tool.
#include "faketool.h"
#include "mainwindow.h"
#include "modaldialogs.h"
#include "windowdriver.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <memory>

// Presses the output buttons with prepared form contents and checks what follows: a warning box,
// the save dialog, or a run of the fake tool. Each row starts with a new fake, window and dialog
// watcher. A typical row fills in a valid form, changes some fields, queues a file name for the
// save dialog and presses; the fake records its arguments in a file, which is compared with the
// expected command line. The answer must be queued before the press, and the record is read once
// the process has ended or has printed something.
class GenerateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldRefuseFirstBadInput_data();
    void shouldRefuseFirstBadInput();
    void shouldShowOnlyWidthBoxOnFreshForm();
    void shouldEndSilentlyWhenSaveIsCancelled();
    void shouldAcceptLimits_data();
    void shouldAcceptLimits();
    void shouldPassExactArguments_data();
    void shouldPassExactArguments();
    void shouldFormatValues_data();
    void shouldFormatValues();
    void shouldRefuseNewRunWhileOneIsActive();

private:
    QProcess *process() const { return toolProcess(window.get()); }
    QString log() const { return logText(window.get()); }
    // The leading :: picks the free function of the same name, which the member would otherwise
    // hide.
    void fillValidForm() { ::fillValidForm(window.get(), tool->existingFile()); }
    void setFields(const Fields &fields) { ::setFields(window.get(), fields); }
    void press(const char *button) { ::press(window.get(), button); }
    // The fake writes this file before its first step, and its directory is new for each row, so
    // the file shows a start in this row.
    bool toolStarted() const { return QFile::exists(tool->directory() + QStringLiteral("/args.txt")); }
    QString outputPath() const { return tool->directory() + QStringLiteral("/mesh.bin"); }

    // Declared first and so destroyed last: PATH must lead to the fake for as long as a window may
    // start it.
    std::unique_ptr<FakeTool> tool;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalDialogs> dialogs;
};

void GenerateTest::initTestCase()
{
    // Qt's own file dialog is an ordinary widget that the test can inspect and answer, which a
    // native one is not.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

void GenerateTest::init()
{
    // Comes before the window, so that PATH and the fake's variables are in place for a run that
    // it starts.
    tool = std::make_unique<FakeTool>();
    window = std::make_unique<MainWindow>();
    window->show();
    dialogs = std::make_unique<ModalDialogs>();
}

void GenerateTest::cleanup()
{
    // Reverses the order of init, so that the window and its process are gone before the fake's
    // directory and PATH entry.
    dialogs.reset();
    window.reset();
    tool.reset();
}

void GenerateTest::shouldRefuseFirstBadInput_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("title"); // empty: refused without any box
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parent"); // object name of the box's parent, "none" for no parent

    const QString warning = QString::fromUtf8("警告");
    const QString inputError = QString::fromUtf8("输入错误");
    const QString notFloat = QString::fromUtf8("请输入有效的浮点数!");
    const QString scaleRange = QString::fromUtf8("缩放值必须在819到1229之间");
    const QString angleRange = QString::fromUtf8("旋转角度必须在-5.0到5.0之间");
    // Builds the message with the field's label in front, for example "height 的输入不能为空!".
    auto emptyField = [](const char *name) { return QString::fromLatin1(name) + QString::fromUtf8(" 的输入不能为空!"); };

    // Some rows hold two faults; the expected box belongs to the one checked first, which pins the
    // order.
    QTest::newRow("height empty before nrow empty")
        << Fields{{"heightEdit", ""}, {"rowEdit", ""}} << warning << emptyField("height") << "warpcfgGroupBox";
    QTest::newRow("nrow above 32 bits")
        << Fields{{"rowEdit", "4294967296"}} << warning << QString::fromUtf8("nrow 的值超出范围!") << "warpcfgGroupBox";
    // The scale of 500 would raise a box if checking went on after the silent refusal.
    QTest::newRow("ncol not a number, silently")
        << Fields{{"colEdit", "12a"}, {"scaleEdit", "500"}} << "" << "" << "";
    QTest::newRow("srcblkw empty") << Fields{{"srcblkwEdit", ""}} << warning << emptyField("srcblkw") << "warpcfgGroupBox";
    QTest::newRow("srcblkh empty") << Fields{{"srcblkhEdit", ""}} << warning << emptyField("srcblkh") << "warpcfgGroupBox";
    QTest::newRow("scale empty before angle")
        << Fields{{"scaleEdit", ""}, {"thetaEdit", ""}} << warning << emptyField("scale") << "warpcfgGroupBox";
    QTest::newRow("angle empty") << Fields{{"thetaEdit", ""}} << inputError << notFloat << "none";
    QTest::newRow("angle lone minus") << Fields{{"thetaEdit", "-"}} << inputError << notFloat << "none";
    QTest::newRow("angle with decimal comma") << Fields{{"thetaEdit", "0,5"}} << inputError << notFloat << "none";
    // The empty start field and the scale of 500 are both wrong; the start fields are read before
    // the scale's range is checked.
    QTest::newRow("automatic: startposx before the scale")
        << Fields{{"auto", "on"}, {"scaleEdit", "500"}} << warning << emptyField("startposx") << "autopicGroupBox";
    QTest::newRow("automatic: startposy not a number, silently")
        << Fields{{"auto", "on"}, {"startposxEdit", "20"}, {"startposyEdit", "-3"}} << "" << "" << "";
    // With automatic mode off, the letter in the start field goes unnoticed.
    QTest::newRow("reference: start fields unread, scale refused")
        << Fields{{"scaleEdit", "500"}, {"startposxEdit", "x"}} << warning << scaleRange << "MainWindow";
    QTest::newRow("scale 818") << Fields{{"scaleEdit", "818"}} << warning << scaleRange << "MainWindow";
    QTest::newRow("scale 1230") << Fields{{"scaleEdit", "1230"}} << warning << scaleRange << "MainWindow";
    QTest::newRow("scale 1500, as the validator leaves it") << Fields{{"scaleEdit", "1500"}} << warning << scaleRange << "MainWindow";
    QTest::newRow("scale before angle")
        << Fields{{"scaleEdit", "500"}, {"thetaEdit", "-7"}} << warning << scaleRange << "MainWindow";
    QTest::newRow("angle 5.01") << Fields{{"thetaEdit", "5.01"}} << warning << angleRange << "MainWindow";
    QTest::newRow("angle -7") << Fields{{"thetaEdit", "-7"}} << warning << angleRange << "MainWindow";
    // Exponents are understood: 1e1 is 10, a valid number but above 5.
    QTest::newRow("angle 1e1") << Fields{{"thetaEdit", "1e1"}} << warning << angleRange << "MainWindow";
    // NaN converts as a number, yet compares false with either limit; a check written as below -5
    // or above 5 would let it pass.
    QTest::newRow("angle nan, past the validator") << Fields{{"thetaEdit", "nan"}} << warning << angleRange << "MainWindow";
    QTest::newRow("standard path empty")
        << Fields{{"inputstdpicEdit", ""}, {"dispicEdit", ""}} << warning
        << QString::fromUtf8("输入标准点图文件路径不得为空!") << "MainWindow";
    QTest::newRow("standard path missing")
        << Fields{{"inputstdpicEdit", "no such file.bmp"}} << warning
        << QString::fromUtf8("输入的标准点图文件不存在!") << "MainWindow";
    // Both paths are empty, but the box names the distorted one, since automatic mode needs no
    // standard picture.
    QTest::newRow("automatic: standard path unread, distorted path empty")
        << Fields{{"auto", "on"}, {"startposxEdit", "0"}, {"startposyEdit", "0"}, {"inputstdpicEdit", ""},
                  {"dispicEdit", ""}}
        << warning << QString::fromUtf8("输入畸变点图文件路径不得为空!") << "MainWindow";
    QTest::newRow("distorted path missing")
        << Fields{{"dispicEdit", "missing/photo.bmp"}} << warning
        << QString::fromUtf8("输入的畸变点图文件不存在!") << "MainWindow";
}

void GenerateTest::shouldRefuseFirstBadInput()
{
    QFETCH(Fields, fields);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, parent);

    fillValidForm();
    // Must follow the valid filling, which would otherwise overwrite the faulty fields.
    setFields(fields);
    dialogs->chooseFile(outputPath()); // would be used only if every check passed
    press("outputBtn");

    if (title.isEmpty()) {
        QVERIFY(dialogs->seen.isEmpty());
    } else {
        QCOMPARE(dialogs->seen.size(), 1);
        const ModalDialogs::Seen &shown = dialogs->seen.first();
        QCOMPARE(shown.className, QStringLiteral("QMessageBox"));
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.text, text);
        QCOMPARE(shown.icon, int(QMessageBox::Warning));
        QCOMPARE(shown.buttons, int(QMessageBox::Ok));
        // The boxes for an unreadable angle have no parent, hence the null check.
        QCOMPARE(shown.parent ? shown.parent->objectName() : QStringLiteral("none"), parent);
    }
    QCOMPARE(process()->state(), QProcess::NotRunning);
    QVERIFY(!toolStarted());
    QCOMPARE(log(), QString());
}

void GenerateTest::shouldShowOnlyWidthBoxOnFreshForm()
{
    for (const char *button : {"outputBtn", "outputReverseBtn"}) {
        // Without this, the second button's box would be counted on top of the first one's.
        dialogs->seen.clear();
        press(button);
        // Height, nrow and ncol are empty as well, but checking ends at the first fault.
        QCOMPARE(dialogs->seen.size(), 1);
        QCOMPARE(dialogs->seen.first().text, QString::fromUtf8("width 的输入不能为空!"));
        QCOMPARE(dialogs->seen.first().parent->objectName(), QStringLiteral("warpcfgGroupBox"));
    }
}

void GenerateTest::shouldEndSilentlyWhenSaveIsCancelled()
{
    fillValidForm();
    dialogs->cancelFileDialog();
    press("outputReverseBtn");

    // The single dialog seen is the save dialog, so no check raised a box before it.
    QCOMPARE(dialogs->seen.size(), 1);
    const ModalDialogs::Seen &shown = dialogs->seen.first();
    QCOMPARE(shown.className, QStringLiteral("QFileDialog"));
    QCOMPARE(shown.title, QString::fromUtf8("选择输出文件"));
    QCOMPARE(shown.nameFilters, QStringList{QString::fromUtf8("二进制文件 (*.bin)")});
    QCOMPARE(shown.acceptMode, int(QFileDialog::AcceptSave));
    QCOMPARE(shown.parent, static_cast<QWidget *>(window.get()));
    QVERIFY(!toolStarted());
    QCOMPARE(log(), QString());
}

void GenerateTest::shouldAcceptLimits_data()
{
    QTest::addColumn<Fields>("fields");
    // Together with 818 and 1230 among the refused rows, this row and the next pin both limits of
    // the scale as inclusive.
    QTest::newRow("scale 819, angle -5") << Fields{{"scaleEdit", "819"}, {"thetaEdit", "-5"}};
    QTest::newRow("scale 1229, angle 5.00") << Fields{{"scaleEdit", "1229"}, {"thetaEdit", "5.00"}};
    // The window sets no lower limit on sizes, so 0 goes through to the tool.
    QTest::newRow("angle -5.00, zero sizes")
        << Fields{{"thetaEdit", "-5.00"}, {"widthEdit", "0"}, {"srcblkwEdit", "0"}};
    // The path only has to exist, and a directory meets that.
    QTest::newRow("a directory as the distorted image") << Fields{{"dispicEdit", QDir::tempPath()}};
    QTest::newRow("automatic: standard path missing")
        << Fields{{"auto", "on"}, {"startposxEdit", "0"}, {"startposyEdit", "0"}, {"inputstdpicEdit", "gone.bmp"}};
}

void GenerateTest::shouldAcceptLimits()
{
    QFETCH(Fields, fields);
    fillValidForm();
    setFields(fields);
    dialogs->chooseFile(outputPath());
    press("outputBtn");

    QCOMPARE(dialogs->seen.size(), 1);
    QCOMPARE(dialogs->seen.first().className, QStringLiteral("QFileDialog"));
    // With no script set, the fake ends with code 0 and no output, which keeps the log empty.
    QTRY_COMPARE_WITH_TIMEOUT(process()->state(), QProcess::NotRunning, kLongWait);
    QVERIFY(toolStarted());
    QCOMPARE(log(), QString());
}

void GenerateTest::shouldPassExactArguments_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("button");
    // STD holds the place of the picture's path, unknown here because Qt Test calls a data
    // function before init has created the fake.
    QTest::addColumn<QStringList>("tail"); // the elements after --out_bin=

    QTest::newRow("reference mode") << Fields{} << "outputBtn" << QStringList{"--std_pic=STD"};
    QTest::newRow("reference mode, reverse") << Fields{} << "outputReverseBtn" << QStringList{"--std_pic=STD", "--reverse"};
    QTest::newRow("automatic mode, reverse")
        << Fields{{"auto", "on"}, {"startposxEdit", "20"}, {"startposyEdit", "30"}} << "outputReverseBtn"
        << QStringList{"--act_hstart=20", "--act_vstart=30", "--reverse"};
    // Hex input reaches the tool in decimal, 0x10 as 16, and a start of 0 is passed rather than
    // left out.
    QTest::newRow("automatic mode, hex and zero")
        << Fields{{"auto", "on"}, {"startposxEdit", "0x10"}, {"startposyEdit", "0"}} << "outputBtn"
        << QStringList{"--act_hstart=16", "--act_vstart=0"};
}

void GenerateTest::shouldPassExactArguments()
{
    QFETCH(Fields, fields);
    QFETCH(QString, button);
    QFETCH(QStringList, tail);

    fillValidForm();
    setFields(fields);
    dialogs->chooseFile(outputPath());
    press(qPrintable(button));
    QTRY_COMPARE_WITH_TIMEOUT(process()->state(), QProcess::NotRunning, kLongWait);

    // This part is the same in both modes; the options that depend on mode and button follow
    // --out_bin.
    QStringList expected{"generate", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=32", "--srcblk_h=32",
                         "--scale=1024", "--theta=0", "--dis_pic=" + tool->existingFile(),
                         "--out_bin=" + outputPath()};
    tail.replaceInStrings(QStringLiteral("STD"), tool->existingFile());
    // Comparing whole lists also catches a wrong order or an extra argument.
    QCOMPARE(tool->recordedArguments(), expected + tail);
    QCOMPARE(log(), QString());
}

void GenerateTest::shouldFormatValues_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("argument");

    // The angle is parsed and printed again in short form: 2.50 loses its trailing zero, .5 gains
    // a leading one and +3 drops its sign.
    QTest::newRow("angle 2.50") << "thetaEdit" << "2.50" << "--theta=2.5";
    QTest::newRow("angle -0.25") << "thetaEdit" << "-0.25" << "--theta=-0.25";
    QTest::newRow("angle -5.00") << "thetaEdit" << "-5.00" << "--theta=-5";
    QTest::newRow("angle .5") << "thetaEdit" << ".5" << "--theta=0.5";
    QTest::newRow("angle +3") << "thetaEdit" << "+3" << "--theta=3";
    QTest::newRow("angle 1e-05") << "thetaEdit" << "1e-05" << "--theta=1e-05";
    QTest::newRow("width in hex") << "widthEdit" << "0x280" << "-w640";
    QTest::newRow("height with spaces") << "heightEdit" << " 480 " << "-h480";
    // This is 2^32 - 1, the largest accepted value, which has to come out unsigned and not as -1.
    QTest::newRow("columns at 32 bits") << "colEdit" << "4294967295" << "--ncol=4294967295";
}

void GenerateTest::shouldFormatValues()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, argument);

    fillValidForm();
    setFields({{field, text}});
    dialogs->chooseFile(outputPath());
    press("outputBtn");
    QTRY_COMPARE_WITH_TIMEOUT(process()->state(), QProcess::NotRunning, kLongWait);
    // Looks only for the one argument; shouldPassExactArguments covers the places in the list.
    QVERIFY2(tool->recordedArguments().contains(argument), qPrintable(tool->recordedArguments().join(' ')));
}

void GenerateTest::shouldRefuseNewRunWhileOneIsActive()
{
    // The loop does not end by itself, so the run is still active at the second press.
    tool->setScript("loop");
    fillValidForm();
    dialogs->chooseFile(outputPath());
    press("outputBtn");
    // A tick in the log shows that the fake is running and has already recorded its arguments.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("tick")), kLongWait);
    // Includes the save dialog of the first run, so the count does not start at zero.
    const int dialogsBefore = dialogs->seen.size();

    press("outputReverseBtn");
    QCOMPARE(dialogs->seen.size(), dialogsBefore); // no checks, no save dialog
    QVERIFY(log().contains(QStringLiteral("A calibration run is still in progress; no new run was started.")));
    // A second run would overwrite the record with one that contains --reverse.
    QVERIFY(!tool->recordedArguments().contains(QStringLiteral("--reverse")));

    // The loop has to be stopped from outside, and the wait below lets the process end before
    // cleanup deletes the window.
    process()->kill();
    QTRY_COMPARE_WITH_TIMEOUT(process()->state(), QProcess::NotRunning, kLongWait);
}

QTEST_MAIN(GenerateTest)
#include "generatetest.moc"
