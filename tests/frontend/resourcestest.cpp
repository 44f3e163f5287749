// The Windows resources that this machine cannot link into a program: the
// manifest's content and the icon's images.
#include <QFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QtTest>

// Parses the manifest as XML and the icon as raw bytes, straight from RESOURCES_DIR, which must be
// defined as a string literal. The two tests share no state, so each can run alone. Neither
// decodes the pictures themselves: the icon test trusts the sizes its directory entries state.
class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void shouldAskForInvokerRightsAndCommonControls6();
    void shouldHoldSixIconSizes();
};

void ResourcesTest::shouldAskForInvokerRightsAndCommonControls6()
{
    QFile file(QStringLiteral(RESOURCES_DIR "/tarnvale.exe.manifest"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);

    int executionLevels = 0, commonControls = 0;
    QSet<QString> elements;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        // name() leaves out any namespace prefix, so a prefixed element is still found by the
        // absence check below.
        elements.insert(xml.name().toString());
        if (xml.name() == QLatin1String("requestedExecutionLevel")) {
            ++executionLevels;
            QCOMPARE(attributes.value(QLatin1String("level")).toString(), QStringLiteral("asInvoker"));
            QCOMPARE(attributes.value(QLatin1String("uiAccess")).toString(), QStringLiteral("false"));
        }
        if (xml.name() == QLatin1String("assemblyIdentity")
            && attributes.value(QLatin1String("name")) == QLatin1String("Microsoft.Windows.Common-Controls")) {
            ++commonControls;
            QCOMPARE(attributes.value(QLatin1String("version")).toString(), QStringLiteral("6.0.0.0"));
            QCOMPARE(attributes.value(QLatin1String("type")).toString(), QStringLiteral("win32"));
        }
    }
    // atEnd() is also true after a parse error, so without this a truncated manifest could pass as
    // a complete one.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The comparisons in the loop never run for a missing element; the counts catch that, and
    // duplicates too.
    QCOMPARE(executionLevels, 1);
    QCOMPARE(commonControls, 1);
    for (const char *absent : {"dpiAware", "dpiAwareness", "compatibility", "supportedOS", "application"})
        QVERIFY2(!elements.contains(QLatin1String(absent)), absent);
}

void ResourcesTest::shouldHoldSixIconSizes()
{
    QFile file(QStringLiteral(RESOURCES_DIR "/tarnvale.ico"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    // Little-endian: bytes 06 00 give 6. The quint8 casts keep bytes from 0x80 up from turning
    // negative. Offsets are not checked here, so callers test the size first.
    auto u16 = [&ico](int offset) { return quint8(ico[offset]) | quint8(ico[offset + 1]) << 8; };

    // ICONDIR: reserved 0, type 1 (icon), count; then 16-byte entries whose
    // first byte is the width, 0 meaning 256.
    QVERIFY(ico.size() > 6);
    QCOMPARE(u16(0), 0);
    QCOMPARE(u16(2), 1);
    const int count = u16(4);
    // Six entries need at least 6 + 16 * 6 = 102 bytes.
    QVERIFY(ico.size() >= 6 + 16 * count);
    QList<int> sizes;
    for (int i = 0; i < count; ++i) {
        const int width = quint8(ico[6 + 16 * i]) ? quint8(ico[6 + 16 * i]) : 256;
        const int height = quint8(ico[6 + 16 * i + 1]) ? quint8(ico[6 + 16 * i + 1]) : 256;
        QCOMPARE(height, width);
        sizes << width;
    }
    // Compares order as well, so entries must be stored smallest first.
    QCOMPARE(sizes, (QList<int>{16, 32, 48, 64, 128, 256}));
}

QTEST_GUILESS_MAIN(ResourcesTest)
#include "resourcestest.moc"
