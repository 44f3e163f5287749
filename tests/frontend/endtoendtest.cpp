// The window and the real calibration tool together: a filled-in form, a press
// of either button, and the mesh file that the tool writes.
#include "mainwindow.h"
#include "modaldialogs.h"
#include "windowdriver.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Drives the window against the real calibration program and reads back the file that results. The
// set-up step puts the tool's directory on PATH and has the tool draw a dot pattern; each data row
// then enters that picture in a form, presses one button and checks the mesh header field by
// field. The pattern has to exist before a row runs, and the rows share one temporary directory.
class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shouldWriteMesh_data();
    void shouldWriteMesh();

private:
    QTemporaryDir dir;
    QString pattern;
};

void EndToEndTest::initTestCase()
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QVERIFY(dir.isValid());
    const QString toolDir = QFileInfo(QStringLiteral(TOOL_BINARY)).absolutePath();
    // Placed in front, so that a lookup by name finds this tool before one installed elsewhere on
    // PATH.
    qputenv("PATH", QFile::encodeName(toolDir) + QDir::listSeparator().toLatin1() + qgetenv("PATH"));

    // The display's own pattern doubles as an undistorted photo of it.
    pattern = dir.filePath(QStringLiteral("pattern.bmp"));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    // The dots are centred: 11 columns span 10 * 32 = 320 pixels and (640 - 320) / 2 = 160, while
    // 9 rows span 8 * 32 = 256 and (480 - 256) / 2 = 112.
    tool.start(QStringLiteral(TOOL_BINARY),
               {"pattern", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=32", "--srcblk_h=32",
                "--act_hstart=160", "--act_vstart=112", "--out_pic=" + pattern});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
}

void EndToEndTest::shouldWriteMesh_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("button");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<float>("theta");

    QTest::newRow("reference mode, distortion map") << Fields{} << "outputBtn" << 0u << 0.0f;
    QTest::newRow("automatic mode, anti-distortion map")
        << Fields{{"auto", "on"}, {"startposxEdit", "160"}, {"startposyEdit", "112"}, {"scaleEdit", "1100"},
                  {"thetaEdit", "-1.5"}}
        << "outputReverseBtn" << 1u << -1.5f;
}

void EndToEndTest::shouldWriteMesh()
{
    QFETCH(Fields, fields);
    QFETCH(QString, button);
    QFETCH(quint32, flags);
    QFETCH(float, theta);

    MainWindow window;
    window.show();
    fillValidForm(&window, pattern);
    setFields(&window, fields);
    const QString mesh = dir.filePath(button + QStringLiteral(".bin"));
    ModalDialogs dialogs;
    dialogs.chooseFile(mesh);
    press(&window, qPrintable(button));

    QProcess *process = toolProcess(&window);
    // The exit code means nothing until the process has ended, and the wait keeps handling events
    // meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, 60000);
    const QString log = logText(&window);
    QVERIFY2(process->exitCode() == 0 && !log.contains(QLatin1String("[Error]")), qPrintable(log));
    QVERIFY2(log.contains(QFileInfo(mesh).fileName()), qPrintable(log)); // says what it wrote

    // Nodes: ceil(640/32)+1 = 21 columns, ceil(480/32)+1 = 16 rows.
    QFile file(mesh);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The header takes 4 bytes of magic, nine 32-bit integers and one float, 4 + 36 + 4 = 44; 8
    // bytes for each of the 336 nodes make 2732 in all.
    QCOMPARE(file.size(), qint64(44 + 8 * 21 * 16));
    QCOMPARE(file.read(4), QByteArray("DWMP"));
    QDataStream in(&file);
    // QDataStream defaults to big-endian order and 8-byte floats, so both settings are needed
    // before the first read.
    in.setByteOrder(QDataStream::LittleEndian);
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    quint32 version, storedFlags, width, height, blockWidth, blockHeight, cols, rows, scale;
    float storedTheta;
    in >> version >> storedFlags >> width >> height >> blockWidth >> blockHeight >> cols >> rows >> scale
        >> storedTheta;
    QCOMPARE(version, 1u);
    QCOMPARE(storedFlags, flags);
    QCOMPARE(width, 640u);
    QCOMPARE(height, 480u);
    QCOMPARE(blockWidth, 32u);
    QCOMPARE(blockHeight, 32u);
    QCOMPARE(cols, 21u);
    QCOMPARE(rows, 16u);
    QCOMPARE(scale, flags ? 1100u : 1024u);
    QCOMPARE(storedTheta, theta);
}

QTEST_MAIN(EndToEndTest)
#include "endtoendtest.moc"
