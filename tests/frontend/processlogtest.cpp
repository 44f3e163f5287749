// The log of a tool run: what each piece of output adds, a crash, a tool that
// cannot be started, and closing the window while the tool runs.
#include "faketool.h"
#include "mainwindow.h"
#include "modaldialogs.h"
#include "windowdriver.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextCodec>
#include <QtTest>

#include <memory>

class ProcessLogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldLogEachPiece_data();
    void shouldLogEachPiece();
    void shouldDecodeEachRunAfresh();
    void shouldLogStartFailure();
    void shouldEndToolWhenWindowCloses();

private:
    // Starts one run in automatic mode (no standard image needed) and waits for its end.
    void runTool(const QByteArray &script);

    std::unique_ptr<FakeTool> tool;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalDialogs> dialogs;
};

void ProcessLogTest::initTestCase()
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The tool's output is decoded with the locale codec; make it a multi-byte one.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void ProcessLogTest::init()
{
    tool = std::make_unique<FakeTool>();
    window = std::make_unique<MainWindow>();
    window->show();
    dialogs = std::make_unique<ModalDialogs>();
}

void ProcessLogTest::cleanup()
{
    dialogs.reset();
    window.reset();
    tool.reset();
}

void ProcessLogTest::runTool(const QByteArray &script)
{
    tool->setScript(script);
    fillValidForm(window.get(), tool->existingFile());
    setFields(window.get(), {{"auto", "on"}, {"startposxEdit", "16"}, {"startposyEdit", "16"}});
    dialogs->chooseFile(tool->directory() + QStringLiteral("/mesh.bin"));
    press(window.get(), "outputBtn");

    // At each hold the output so far is read in before the fake goes on, so
    // that each piece arrives on its own however slow the machine.
    QProcess *process = toolProcess(window.get());
    QDeadlineTimer deadline(kLongWait);
    while (process->state() != QProcess::NotRunning) {
        QVERIFY2(!deadline.hasExpired(), "the fake tool did not end");
        if (QFile::exists(tool->heldPath())) {
            while (process->waitForReadyRead(0)) {
            }
            QVERIFY(QFile::remove(tool->heldPath()));
        }
        process->waitForFinished(10);
    }
}

void ProcessLogTest::shouldLogEachPiece_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("log");

    // Pieces are hex bytes; the holds make them arrive one by one.
    QTest::newRow("a and b in one piece: three paragraphs") << QByteArray("out:610a620a") << "a\nb\n";
    QTest::newRow("a further piece starts a further paragraph")
        << QByteArray("out:610a620a;hold;out:630a") << "a\nb\n\nc\n";
    QTest::newRow("error prefix once per piece") << QByteArray("err:610a620a") << "[Error] a\nb\n";
    // The tool on Windows ends its lines in CR LF: the same lines, no stray characters.
    QTest::newRow("CR LF line ends") << QByteArray("out:610d0a620d0a;hold;err:630d0a") << "a\nb\n\n[Error] c\n";
    QTest::newRow("a line in two pieces shows as two paragraphs")
        << QByteArray("out:7061;hold;out:72740a") << "pa\nrt\n";
    QTest::newRow("output then error")
        << QByteArray("out:6f6b0a;hold;err:6e6f0a") << "ok\n\n[Error] no\n";
    QTest::newRow("normal end with code 3 adds nothing") << QByteArray("out:78;exit:3") << "x";
    QTest::newRow("no output, normal end: log untouched") << QByteArray("") << "";
    // Linux reports a crash with the signal number as exit code (SIGSEGV: 11).
    QTest::newRow("crash") << QByteArray("out:78;hold;crash") << "x\nProcess crashed: 11";
    // A character split between two pieces shows whole on either channel.
    QTest::newRow("split character on output")
        << QByteArray("out:e4b8;hold;out:ad0a") << QString::fromUtf8("中\n");
    QTest::newRow("split character on error")
        << QByteArray("err:e4b8;hold;err:ad0a") << QString::fromUtf8("[Error] \n[Error] 中\n");
}

void ProcessLogTest::shouldLogEachPiece()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, log);
    runTool(script);
    QCOMPARE(logText(window.get()), log);
}

void ProcessLogTest::shouldDecodeEachRunAfresh()
{
    // A run that ends inside a character must not spoil the next run's first piece.
    runTool("out:610ae4");
    runTool("out:620a");
    const QStringList paragraphs = logText(window.get()).split(QLatin1Char('\n'));
    QCOMPARE(paragraphs.first(), QStringLiteral("a"));
    QCOMPARE(paragraphs.mid(paragraphs.size() - 2), (QStringList{QStringLiteral("b"), QString()}));
}

void ProcessLogTest::shouldLogStartFailure()
{
    const QString image = tool->existingFile();
    const QString output = tool->directory() + QStringLiteral("/never-written.bin");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(QDir::tempPath() + QStringLiteral("/no tool here")));
    fillValidForm(window.get(), image);
    dialogs->chooseFile(output);
    press(window.get(), "outputBtn");
    QCOMPARE(logText(window.get()), QStringLiteral("Failed to start the process.\n"));
    QCOMPARE(dialogs->seen.size(), 1); // the save dialog, no box

    // A later press tries again and reports again.
    dialogs->chooseFile(output);
    press(window.get(), "outputBtn");
    qputenv("PATH", path);
    QCOMPARE(logText(window.get()), QStringLiteral("Failed to start the process.\n\nFailed to start the process.\n"));
    QVERIFY(!QFile::exists(output));
}

void ProcessLogTest::shouldEndToolWhenWindowCloses()
{
    tool->setScript("loop");
    fillValidForm(window.get(), tool->existingFile());
    dialogs->chooseFile(tool->directory() + QStringLiteral("/mesh.bin"));

    // The tool stops before its first beat. All it printed before is in the
    // pipe by then and must hold no tick: the program test ends the tool right
    // after a tick and then looks for its beat.
    QVERIFY(QFile(tool->holdPath()).open(QIODevice::WriteOnly));
    press(window.get(), "outputBtn");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tool->heldPath()), kLongWait);
    toolProcess(window.get())->waitForReadyRead(0);
    QVERIFY2(!logText(window.get()).contains(QStringLiteral("tick")), "a tick before its beat");
    QVERIFY(QFile::remove(tool->heldPath()));
    QTRY_VERIFY_WITH_TIMEOUT(logText(window.get()).contains(QStringLiteral("tick")), kLongWait);

    // The process object dies before the widgets do; killing its child makes it
    // report output and a crash, which must not reach the form being destroyed.
    int appends = 0;
    auto *log = window->findChild<QPlainTextEdit *>(QStringLiteral("messageEdit"));
    connect(log, &QPlainTextEdit::textChanged, log, [&appends] { ++appends; });
    window.reset();
    QCOMPARE(appends, 0);

    const qint64 beats = QFileInfo(tool->heartbeatPath()).size();
    QTest::qWait(200);
    QCOMPARE(QFileInfo(tool->heartbeatPath()).size(), beats);
}

QTEST_MAIN(ProcessLogTest)
#include "processlogtest.moc"
