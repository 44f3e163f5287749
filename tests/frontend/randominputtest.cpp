// Random text in every field of the window, from a fixed seed, then both output
// buttons with every box answered and the save dialog now cancelled, now
// accepted. The window must neither crash nor hang, and whenever it starts the
// tool, every argument must lie within the limits that the window checks and
// name the files that the form gave.
//
// TARNVALE_RANDOM_SEED picks another seed (the one in use is printed first);
// TARNVALE_RANDOM_ROUNDS another number of rounds, for a longer run by hand.
#include "faketool.h"
#include "mainwindow.h"
#include "modaldialogs.h"
#include "windowdriver.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const quint32 kDefaultSeed = 20240611;
// 36 strings a round over two presses: 3600 strings and 200 presses, which
// take about 6 s, or 30 s with AddressSanitizer, on a busy two-core machine.
const int kDefaultRounds = 100;
// A new window (in another default locale, which its validators follow) this often.
const int kRoundsPerWindow = 10;
// Longer strings are pasted: typing them key by key would only cost time.
const int kMaxTypedLength = 24;

const quint64 kUInt32Max = 4294967295u;
const quint64 kScaleMin = 819;
const quint64 kScaleMax = 1229;
const double kThetaLimit = 5.0;

enum class Kind { UInt, Scale, Theta, Path };

struct Field {
    const char *name;
    Kind kind;
};

const Field kFields[] = {
    {"widthEdit", Kind::UInt},       {"heightEdit", Kind::UInt},      {"rowEdit", Kind::UInt},
    {"colEdit", Kind::UInt},         {"srcblkwEdit", Kind::UInt},     {"srcblkhEdit", Kind::UInt},
    {"scaleEdit", Kind::Scale},      {"thetaEdit", Kind::Theta},      {"startposxEdit", Kind::UInt},
    {"startposyEdit", Kind::UInt},   {"inputstdpicEdit", Kind::Path}, {"dispicEdit", Kind::Path},
};

// Texts at, just inside and just past each limit, in the forms the fields read:
// hexadecimal, signs, spaces, leading zeros, exponents, both decimal marks. The
// inside texts pass the window's checks; each further list is a kind of text
// that should not, drawn from as often as any other kind whatever its length.
struct Edges {
    QStringList inside;
    QList<QStringList> outside;
};

const Edges kUIntEdges{
    {"0", "1", "2", "9", "32", "65535", "65536", "65537", "99999", "4294967294", "4294967295", "0x0",
     "0xffffffff", "0XFFFFFFFF", "0x10", "+0", "+4294967295", " 7 ", "\t9\n",
     "000000000000000000000000004294967295", "0x00000000000000000000000ff"},
    {{"4294967296", "4294967297", "0x100000000", "0x1ffffffff", "18446744073709551615",
      "18446744073709551616", "99999999999999999999999999", "-1", "-4294967295", "+4294967296"},
     {"-0", "1.0", "1,0", "1e3", "0x", "0xg", "x10", "+", "-", "", " ", "1 000", "1'000", "1.000",
      "１２", "٣", "0b101", "12a", "++1", " 0x10", "0x-1"}}};
const Edges kScaleEdges{
    {"819", "820", "1024", "1228", "1229", "0x333", "0x4cd", "0X4CD", "+819", " 1229", "1229 ", "00819",
     "0x0000333"},
    {{"818", "1230", "0", "-1", "-819", "+1230", "0x332", "0x4ce", "4294967295", "4294967296",
      "4294968115", "18446744073709552435", "18446744073709551615"},
     {"1229.0", "819.5", "1,024", "1.024", "1e3", "", " ", "+", "0x", "１０２４", "8l9"}}};
const Edges kThetaEdges{
    {"-5", "5", "-5.0", "5.00", "4.99", "-4.99", "0", "-0", "+0", ".5", "5.", "-.5", "5e0", "0.5e1",
     "50e-1", "-5E0", "1e-05", " 3 ", "5.0000000000000001", "4.999999999", "-4.9999996", "+5",
     "0.0000001", "-0.00", "00005", "4.9e-324"},
    {{"5.01", "-5.01", "5.0000001", "-5.0000001", "5.000000000000001", "6", "-6", "1e1", "-1e1",
      "1e308", "-1e308"},
     {"nan", "NaN", " nan ", "-nan", "inf", "-inf", "+inf", "Infinity", "1e309", "-1e309", "1e-400"},
     {"0,5", "2,5", "-5,0", "", "-", "+", ".", "e", "1e", "5e", "0x5", "0x1p2", "５", "٣", "5 5", "--5",
      "+-5", "5..0"}}};

const QString kStandardName = QString::fromUtf8("标准 点图 é.bmp");
const QStringList kOutputNames{"mesh.bin", QString::fromUtf8("输出 网格.bin"),
                               QString::fromUtf8("Ñandú café.bin"), "out put.bin"};

// Ranges of code points that the junk strings are drawn from.
struct CharClass {
    char32_t first;
    char32_t last;
};
const CharClass kCharClasses[] = {
    {'0', '9'}, {' ', '~'}, {0x4E00, 0x9FFF}, {0xC0, 0xFF}, {0x00, 0x1F}, {0x7F, 0x9F},
    {0xFF10, 0xFF19}, {0x0660, 0x0669}, {0x1F600, 0x1F64F}, {0x2000, 0x200F}, {0x2028, 0x2029},
    {0x3000, 0x3000}, {0xFEFF, 0xFEFF}, {0x00A0, 0x00A0}};
const char kNumberChars[] = "0123456789.,+-eExX ";

// Ends the run, naming the press, when a press does not return: a hang would
// otherwise show only as the test's time limit, with no round to repeat it by.
class Watchdog
{
public:
    Watchdog() : thread([this] { run(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        changed.notify_all();
        thread.join();
    }
    void arm(const QByteArray &what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        label = what;
        armed = true;
        ++generation;
        changed.notify_all();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = false;
        changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit) {
            if (!armed) {
                changed.wait(lock);
                continue;
            }
            const quint64 watched = generation;
            if (!changed.wait_for(lock, std::chrono::milliseconds(kLongWait),
                                  [&] { return quit || !armed || generation != watched; })) {
                std::fprintf(stderr, "FAIL! %s did not return within %d ms\n", label.constData(), kLongWait);
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    QByteArray label;
    bool armed = false;
    bool quit = false;
    quint64 generation = 0;
    std::thread thread; // last: started once the rest is set up
};

// The field's text as a readable line: escapes for anything unprintable, long texts cut.
QString shown(const QString &text)
{
    QString out;
    const QVector<uint> points = text.toUcs4();
    for (int i = 0; i < points.size() && i < 60; ++i) {
        const uint cp = points[i];
        const QString ch = QString::fromUcs4(&cp, 1);
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || !ch.at(0).isPrint() || cp == '"' || cp == '\\')
            out += QStringLiteral("\\u{%1}").arg(cp, 0, 16);
        else
            out += ch;
    }
    if (points.size() > 60)
        out += QStringLiteral("...(%1 characters)").arg(points.size());
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// The number a whole-number field plainly says (decimal or "0x" hexadecimal, with
// spaces around and a plus sign), or none where the text is anything less plain.
std::optional<quint64> plainNumber(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^\\+?[0-9]{1,19}$"));
    static const QRegularExpression hex(QStringLiteral("^0[xX][0-9a-fA-F]{1,15}$"));
    const QString trimmed = text.trimmed();
    bool ok = false;
    quint64 value = 0;
    if (decimal.match(trimmed).hasMatch())
        value = trimmed.toULongLong(&ok, 10);
    else if (hex.match(trimmed).hasMatch())
        value = trimmed.mid(2).toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

class RandomInputTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void shouldStartToolOnlyWithCheckedValues();

private:
    struct Form {
        bool automatic = false;
        QMap<QString, QString> texts; // as the fields hold them when the button is pressed
    };

    void newWindow();
    QString randomText(Kind kind, bool wild);
    QString junk();
    QString pathText(bool wild);
    void enter(const char *name, const QString &text);
    void fillForm();
    Form form() const;
    void pressAndCheck(const char *button, bool reverse);
    QString checkArguments(const QStringList &arguments, const Form &form, bool reverse,
                           const QString &outputPath) const;
    QString where(const char *button, const Form &form) const;
    template <typename T> const T &pick(const QList<T> &list)
    {
        return list.at(int(random.bounded(quint32(list.size()))));
    }
    bool chance(int percent) { return int(random.bounded(100u)) < percent; }

    quint32 seed = kDefaultSeed;
    int rounds = kDefaultRounds;
    int round = 0;
    QRandomGenerator random;
    std::unique_ptr<FakeTool> tool;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Watchdog> watchdog;
    QString standardImage; // an existing image with spaces and non-ASCII in its name
    QStringList insidePaths;
    QStringList outsidePaths;

    int strings = 0;
    int presses = 0;
    int boxes = 0;
    int saveDialogs = 0;
    int starts = 0;
};

void RandomInputTest::initTestCase()
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);

    bool ok = true;
    if (qEnvironmentVariableIsSet("TARNVALE_RANDOM_SEED"))
        seed = qEnvironmentVariable("TARNVALE_RANDOM_SEED").toUInt(&ok, 0);
    QVERIFY2(ok, "TARNVALE_RANDOM_SEED is not a whole number");
    if (qEnvironmentVariableIsSet("TARNVALE_RANDOM_ROUNDS"))
        rounds = qEnvironmentVariable("TARNVALE_RANDOM_ROUNDS").toInt(&ok);
    QVERIFY2(ok && rounds > 0, "TARNVALE_RANDOM_ROUNDS is not a positive whole number");
    std::printf("random input: seed %u, %d rounds (TARNVALE_RANDOM_SEED=%u repeats this run)\n",
                seed, rounds, seed);
    std::fflush(stdout);
    random.seed(seed);

    tool = std::make_unique<FakeTool>();
    watchdog = std::make_unique<Watchdog>();
    const QDir dir(tool->directory());
    standardImage = dir.filePath(kStandardName);
    QVERIFY(QFile(standardImage).open(QIODevice::WriteOnly));
    insidePaths = QStringList{tool->existingFile(), standardImage, tool->directory(),
                              tool->directory() + QLatin1Char('/'), QStringLiteral(".")};
    outsidePaths = QStringList{
        QString(), QStringLiteral(" "), dir.filePath(QStringLiteral("missing.bmp")),
        dir.filePath(QString::fromUtf8("不存在的图.bmp")), tool->existingFile() + QLatin1Char('\n'),
        tool->existingFile() + QLatin1Char(' '), QLatin1Char(' ') + tool->existingFile(),
        tool->existingFile() + QChar(0) + QStringLiteral("x"), tool->existingFile() + QStringLiteral("/x"),
        QStringLiteral("*.bmp"), QStringLiteral("photo?.bmp"), dir.filePath(QString(300, QLatin1Char('a')))};
}

void RandomInputTest::cleanupTestCase()
{
    std::printf("random input: %d strings, %d presses, %d boxes, %d save dialogs, %d tool starts\n",
                strings, presses, boxes, saveDialogs, starts);
    std::fflush(stdout);
    window.reset();
    watchdog.reset();
    tool.reset();
    QLocale::setDefault(QLocale::c());
}

void RandomInputTest::newWindow()
{
    // The validators take the default locale when the window builds them: group
    // separators, decimal commas and other digits then meet the checks.
    static const QList<QLocale> locales{QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                        QLocale(QLocale::French, QLocale::Switzerland),
                                        QLocale(QLocale::Chinese, QLocale::China),
                                        QLocale(QLocale::Arabic, QLocale::Egypt)};
    window.reset();
    QLocale::setDefault(pick(locales));
    window = std::make_unique<MainWindow>();
    window->show();
}

QString RandomInputTest::junk()
{
    int length = 0;
    const int size = int(random.bounded(100u));
    if (size < 5)
        length = 0;
    else if (size < 55)
        length = 1 + int(random.bounded(8u));
    else if (size < 85)
        length = 9 + int(random.bounded(56u));
    else if (size < 95)
        length = 65 + int(random.bounded(1000u));
    else
        length = 10000 + int(random.bounded(40000u));

    QString text;
    text.reserve(length * 2);
    if (chance(30)) {
        // Number-like: signs, marks and digits in any order.
        for (int i = 0; i < length; ++i)
            text += QLatin1Char(kNumberChars[random.bounded(quint32(sizeof kNumberChars - 1))]);
        return text;
    }
    // A mix of two classes, so that a string is mostly one kind with some of another.
    const int classes = int(sizeof kCharClasses / sizeof kCharClasses[0]);
    const CharClass &a = kCharClasses[random.bounded(quint32(classes))];
    const CharClass &b = kCharClasses[random.bounded(quint32(classes))];
    for (int i = 0; i < length; ++i) {
        const CharClass &c = chance(75) ? a : b;
        const char32_t cp = c.first + random.bounded(quint32(c.last - c.first + 1));
        text += QString::fromUcs4(&cp, 1);
    }
    return text;
}

QString RandomInputTest::pathText(bool wild)
{
    if (!wild)
        return pick(insidePaths);
    switch (random.bounded(4u)) {
    case 0: return pick(insidePaths);
    case 1: return pick(outsidePaths);
    case 2: return tool->existingFile() + junk();
    default: return junk();
    }
}

QString RandomInputTest::randomText(Kind kind, bool wild)
{
    if (kind == Kind::Path)
        return pathText(wild);
    const Edges &edges = kind == Kind::UInt ? kUIntEdges : kind == Kind::Scale ? kScaleEdges : kThetaEdges;
    if (!wild)
        return pick(edges.inside);
    const int choice = int(random.bounded(quint32(edges.outside.size() + 2)));
    if (choice == 0)
        return pick(edges.inside);
    if (choice == 1)
        return chance(50) ? junk() : pick(edges.inside) + junk().left(3);
    return pick(edges.outside.at(choice - 2));
}

// Types text into an enabled field key by key, through its validator, as an
// operator would, or sets it whole, past the validator, as a program may.
void RandomInputTest::enter(const char *name, const QString &text)
{
    auto *edit = window->findChild<QLineEdit *>(QString::fromLatin1(name));
    QVERIFY(edit);
    ++strings;
    if (!edit->isEnabled() || text.size() > kMaxTypedLength || chance(70)) {
        setFields(window.get(), {{QString::fromLatin1(name), text}});
        return;
    }
    edit->clear();
    for (const uint cp : text.toUcs4()) {
        Qt::Key key = Qt::Key_unknown;
        if (cp == '\b')
            key = Qt::Key_Backspace;
        else if (cp == '\n' || cp == '\r')
            key = Qt::Key_Return;
        else if (cp == '\t')
            key = Qt::Key_Tab;
        else if (cp == 0x1B)
            key = Qt::Key_Escape;
        else if (cp > ' ' && cp < 0x7F)
            key = Qt::Key(QChar(cp).toUpper().unicode());
        else if (cp == ' ')
            key = Qt::Key_Space;
        const QString typed = QString::fromUcs4(&cp, 1);
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(edit, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(edit, &up);
    }
}

void RandomInputTest::fillForm()
{
    setFields(window.get(), {{QStringLiteral("auto"), chance(50) ? QStringLiteral("on") : QStringLiteral("off")}});
    // Most rounds keep the form within its limits but for one or two fields, so
    // that the checks after the first are reached and the tool does start now
    // and then; the others let anything into any field.
    const int count = int(sizeof kFields / sizeof kFields[0]);
    QVector<bool> wild(count, false);
    if (chance(75)) {
        for (int n = chance(70) ? 1 : 2; n > 0; --n)
            wild[int(random.bounded(quint32(count)))] = true;
    } else {
        const int percent = chance(50) ? 100 : 40;
        for (bool &field : wild)
            field = chance(percent);
    }
    // Three strings a field: the first two, anything at all, only for the field
    // to hold (its line edit and validator meet them, the checks do not); the
    // last is the one the buttons read. Presses cost far more than strings.
    for (int i = 0; i < count; ++i) {
        enter(kFields[i].name, randomText(kFields[i].kind, true));
        enter(kFields[i].name, randomText(kFields[i].kind, true));
        enter(kFields[i].name, randomText(kFields[i].kind, wild[i]));
        if (QTest::currentTestFailed())
            return;
    }
}

RandomInputTest::Form RandomInputTest::form() const
{
    Form form;
    form.automatic = window->findChild<QCheckBox *>(QStringLiteral("autopicCheckBox"))->isChecked();
    for (const Field &field : kFields)
        form.texts.insert(QString::fromLatin1(field.name),
                          window->findChild<QLineEdit *>(QString::fromLatin1(field.name))->text());
    return form;
}

QString RandomInputTest::where(const char *button, const Form &form) const
{
    QString text = QStringLiteral("seed %1, round %2, %3, %4 mode;")
                       .arg(seed)
                       .arg(round)
                       .arg(QString::fromLatin1(button), form.automatic ? QStringLiteral("automatic")
                                                                        : QStringLiteral("reference"));
    for (auto it = form.texts.cbegin(); it != form.texts.cend(); ++it)
        text += QStringLiteral(" %1=%2").arg(it.key(), shown(it.value()));
    return text;
}

// Empty when the tool's command line is the one the form allows; else what is wrong.
QString RandomInputTest::checkArguments(const QStringList &arguments, const Form &form, bool reverse,
                                        const QString &outputPath) const
{
    QStringList names{"-w", "-h", "--ncol=", "--nrow=", "--srcblk_w=", "--srcblk_h=", "--scale=", "--theta=",
                      "--dis_pic=", "--out_bin="};
    names += form.automatic ? QStringList{"--act_hstart=", "--act_vstart="} : QStringList{"--std_pic="};
    if (reverse)
        names += QStringLiteral("--reverse");
    if (arguments.size() != names.size() + 1 || arguments.first() != QLatin1String("generate"))
        return QStringLiteral("%1 arguments, expected %2").arg(arguments.size()).arg(names.size() + 1);

    // The whole-number options and the field each comes from.
    const QMap<QString, QString> sources{
        {"-w", "widthEdit"},          {"-h", "heightEdit"},         {"--ncol=", "colEdit"},
        {"--nrow=", "rowEdit"},       {"--srcblk_w=", "srcblkwEdit"}, {"--srcblk_h=", "srcblkhEdit"},
        {"--scale=", "scaleEdit"},    {"--act_hstart=", "startposxEdit"}, {"--act_vstart=", "startposyEdit"}};
    static const QRegularExpression wholeNumber(QStringLiteral("^(0|[1-9][0-9]{0,9})$"));

    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names[i];
        const QString &argument = arguments[i + 1];
        if (!argument.startsWith(name))
            return QStringLiteral("argument %1 is %2, expected %3...").arg(i + 1).arg(shown(argument), name);
        const QString value = argument.mid(name.size());
        if (sources.contains(name)) {
            bool ok = false;
            const quint64 number = value.toULongLong(&ok);
            if (!wholeNumber.match(value).hasMatch() || !ok || number > kUInt32Max)
                return QStringLiteral("%1 is not a whole number within 0..%2").arg(shown(argument)).arg(kUInt32Max);
            if (name == QLatin1String("--scale=") && (number < kScaleMin || number > kScaleMax))
                return QStringLiteral("%1 is outside %2..%3").arg(shown(argument)).arg(kScaleMin).arg(kScaleMax);
            const std::optional<quint64> typed = plainNumber(form.texts.value(sources.value(name)));
            if (typed && *typed != number)
                return QStringLiteral("%1, but the field says %2").arg(shown(argument)).arg(*typed);
        } else if (name == QLatin1String("--theta=")) {
            bool ok = false;
            const double theta = QLocale::c().toDouble(value, &ok);
            if (!ok || !std::isfinite(theta) || theta < -kThetaLimit || theta > kThetaLimit)
                return QStringLiteral("%1 is not a number within -5..5").arg(shown(argument));
            const double typed = QLocale::c().toDouble(form.texts.value(QStringLiteral("thetaEdit")).trimmed(), &ok);
            if (ok && std::fabs(typed - theta) > 1e-5)
                return QStringLiteral("%1, but the field says %2").arg(shown(argument)).arg(typed);
        } else if (name == QLatin1String("--dis_pic=") || name == QLatin1String("--std_pic=")) {
            const QString given = form.texts.value(name == QLatin1String("--dis_pic=") ? QStringLiteral("dispicEdit")
                                                                                        : QStringLiteral("inputstdpicEdit"));
            if (value != given)
                return QStringLiteral("%1, but the field says %2").arg(shown(argument), shown(given));
            if (!QFile::exists(value))
                return QStringLiteral("%1 names no file").arg(shown(argument));
        } else if (name == QLatin1String("--out_bin=")) {
            if (value != outputPath)
                return QStringLiteral("%1, but %2 was chosen").arg(shown(argument), shown(outputPath));
        } else if (argument != name) {
            return QStringLiteral("%1, expected %2").arg(shown(argument), name);
        }
    }
    return QString();
}

void RandomInputTest::pressAndCheck(const char *button, bool reverse)
{
    const QString argumentsFile = QDir(tool->directory()).filePath(QStringLiteral("args.txt"));
    QFile::remove(argumentsFile);
    const Form pressed = form();

    // Each press has its own answers, so that one left unused (the checks
    // stopped the run before the save dialog) cannot reach a later dialog.
    ModalDialogs dialogs;
    QString outputPath;
    if (chance(35)) {
        outputPath = QDir(tool->directory()).filePath(pick(kOutputNames));
        QFile::remove(outputPath); // else the dialog would ask before replacing it
        dialogs.chooseFile(outputPath);
    }

    ++presses;
    watchdog->arm(QStringLiteral("the press of %1").arg(where(button, pressed)).toUtf8());
    press(window.get(), button);
    watchdog->disarm();

    // One check fails with at most one box, or every check passes and the save dialog opens.
    QVERIFY2(dialogs.seen.size() <= 1, qPrintable(QStringLiteral("%1 dialogs; %2").arg(dialogs.seen.size()).arg(where(button, pressed))));
    const bool saveDialog = !dialogs.seen.isEmpty() && dialogs.seen.first().className == QLatin1String("QFileDialog");
    boxes += dialogs.seen.size() - int(saveDialog);
    saveDialogs += int(saveDialog);

    QTRY_COMPARE_WITH_TIMEOUT(toolProcess(window.get())->state(), QProcess::NotRunning, kLongWait);
    const bool started = QFile::exists(argumentsFile);
    starts += int(started);
    QVERIFY2(started == (saveDialog && !outputPath.isEmpty()),
             qPrintable(QStringLiteral("tool %1 after the save dialog was %2; %3")
                            .arg(started ? QStringLiteral("started") : QStringLiteral("not started"),
                                 !saveDialog ? QStringLiteral("not shown")
                                             : outputPath.isEmpty() ? QStringLiteral("cancelled") : QStringLiteral("accepted"),
                                 where(button, pressed))));
    if (started) {
        const QString fault = checkArguments(tool->recordedArguments(), pressed, reverse, outputPath);
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("%1; %2").arg(fault, where(button, pressed))));
    }
    // The fake tool says nothing and ends well; anything in the log is a fault.
    QVERIFY2(logText(window.get()).isEmpty(),
             qPrintable(QStringLiteral("log %1; %2").arg(shown(logText(window.get())), where(button, pressed))));
}

void RandomInputTest::shouldStartToolOnlyWithCheckedValues()
{
    for (round = 0; round < rounds; ++round) {
        if (round % kRoundsPerWindow == 0)
            newWindow();
        fillForm();
        if (QTest::currentTestFailed())
            return;
        const bool reverseFirst = chance(50);
        for (const bool reverse : {reverseFirst, !reverseFirst}) {
            pressAndCheck(reverse ? "outputReverseBtn" : "outputBtn", reverse);
            if (QTest::currentTestFailed())
                return;
        }
    }
    // Else the random mix no longer reaches the tool and the test proves little.
    QVERIFY2(starts > 0, "the tool never started");
}

QTEST_MAIN(RandomInputTest)
#include "randominputtest.moc"
