// The program as a whole: started, its window closed, and the exit code it ends with.
#include "faketool.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

// Each case runs the program as a separate process and steers it through environment variables
// alone, which the closing hook reads at startup.
class ApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void shouldExitWithZeroAfterClose();
    void shouldEndToolAndExitWithZeroWhenClosedMidRun();

private:
    static void runClosingProgram(const QProcessEnvironment &environment);
};

// A failed check returns from this helper only: the test is marked as failed, but its caller goes
// on.
void ApplicationTest::runClosingProgram(const QProcessEnvironment &environment)
{
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(CLOSING_PROGRAM), QStringList());
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void ApplicationTest::shouldExitWithZeroAfterClose()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the program run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    runClosingProgram(environment);
}

void ApplicationTest::shouldEndToolAndExitWithZeroWhenClosedMidRun()
{
    FakeTool tool;
    tool.setScript("loop");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Naming an image makes the hook fill in the form and start a run; it closes the window once
    // "tick" is in the log, so the tool is still running then.
    environment.insert(QStringLiteral("CLOSING_HOOK_IMAGE"), tool.existingFile());
    environment.insert(QStringLiteral("CLOSING_HOOK_OUTPUT"), tool.directory() + QStringLiteral("/mesh.bin"));
    runClosingProgram(environment);

    QVERIFY(QFileInfo::exists(tool.heartbeatPath())); // the tool did run
    // The size is taken twice, 200 ms apart. If it grew, say from 12 to 13 bytes, something would
    // still be writing the file and the tool would have outlived the program.
    const qint64 beats = QFileInfo(tool.heartbeatPath()).size();
    QTest::qWait(200);
    QCOMPARE(QFileInfo(tool.heartbeatPath()).size(), beats);
}

QTEST_GUILESS_MAIN(ApplicationTest)
#include "applicationtest.moc"
