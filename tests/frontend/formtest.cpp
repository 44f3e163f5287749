// The form as the Designer file builds it: member order, classes, parents,
// layout places, enabled states and captions.
#include "ui_mainwindow.h"

#include <QBoxLayout>
#include <QDockWidget>
#include <QGridLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

#include <cstring>

namespace {

// Builds the form in a plain QMainWindow and compares the result with two tables, one for the
// members and one for the captions. init and cleanup give each test function and data row a new
// window, while ui keeps bare pointers into it. The tests look objects up by name and hold them
// against the tables: the order of the pointers in memory, creation order, place in the layouts,
// texts and translation. The order of the member table is itself under test, so its rows cannot be
// regrouped freely.
const int kMemberCount = 38;

// Where a member sits: "layout:<name>" for the layout of a widget, a grid cell
// "grid:<layout>:row,col,rowspan,colspan" or a box item "box:<layout>:index/count".
struct Member {
    // Doubles as the object name, by which the tests find the object in the window.
    const char *name;
    const char *className;
    const char *parent;
    // "central" marks the window's central widget. The other forms are split at the colons, so no
    // name may contain one.
    const char *place;
    // Counts only for widgets; in the rows of layouts it is not compared with anything.
    bool enabled;
};

// Row i describes the i-th pointer of Ui::MainWindow. The same order must hold among the children
// of each parent, because the creation order is checked against it.
const Member kMembers[kMemberCount] = {
    {"centralwidget", "QWidget", "MainWindow", "central", true},
    {"verticalLayout", "QVBoxLayout", "centralwidget", "layout:centralwidget", true},
    {"stdpicGroupBox", "QGroupBox", "centralwidget", "box:verticalLayout:0/4", true},
    {"gridLayout", "QGridLayout", "stdpicGroupBox", "layout:stdpicGroupBox", true},
    {"inputstdpicBtn", "QPushButton", "stdpicGroupBox", "grid:gridLayout:0,2,1,1", true},
    {"autopicGroupBox", "QGroupBox", "stdpicGroupBox", "grid:gridLayout:1,0,1,1", true},
    {"horizontalLayout", "QHBoxLayout", "autopicGroupBox", "layout:autopicGroupBox", true},
    {"autopicCheckBox", "QCheckBox", "autopicGroupBox", "box:horizontalLayout:0/5", true},
    {"label", "QLabel", "autopicGroupBox", "box:horizontalLayout:1/5", true},
    {"startposxEdit", "QLineEdit", "autopicGroupBox", "box:horizontalLayout:2/5", false},
    {"label_2", "QLabel", "autopicGroupBox", "box:horizontalLayout:3/5", true},
    {"startposyEdit", "QLineEdit", "autopicGroupBox", "box:horizontalLayout:4/5", false},
    {"outputBtn", "QPushButton", "stdpicGroupBox", "grid:gridLayout:1,2,1,1", true},
    {"outputReverseBtn", "QPushButton", "stdpicGroupBox", "grid:gridLayout:1,1,1,1", true},
    {"inputstdpicEdit", "QLineEdit", "stdpicGroupBox", "grid:gridLayout:0,0,1,2", true},
    {"dispicGroupBox", "QGroupBox", "centralwidget", "box:verticalLayout:1/4", true},
    {"horizontalLayout_2", "QHBoxLayout", "dispicGroupBox", "layout:dispicGroupBox", true},
    {"dispicEdit", "QLineEdit", "dispicGroupBox", "box:horizontalLayout_2:0/2", true},
    {"dispicBtn", "QPushButton", "dispicGroupBox", "box:horizontalLayout_2:1/2", true},
    {"warpcfgGroupBox", "QGroupBox", "centralwidget", "box:verticalLayout:2/4", true},
    {"gridLayout_2", "QGridLayout", "warpcfgGroupBox", "layout:warpcfgGroupBox", true},
    {"rowEdit", "QLineEdit", "warpcfgGroupBox", "grid:gridLayout_2:1,1,1,1", true},
    {"label_10", "QLabel", "warpcfgGroupBox", "grid:gridLayout_2:3,2,1,1", true},
    {"label_7", "QLabel", "warpcfgGroupBox", "grid:gridLayout_2:3,0,1,1", true},
    {"heightEdit", "QLineEdit", "warpcfgGroupBox", "grid:gridLayout_2:0,4,1,1", true},
    {"label_6", "QLabel", "warpcfgGroupBox", "grid:gridLayout_2:2,0,1,1", true},
    {"label_8", "QLabel", "warpcfgGroupBox", "grid:gridLayout_2:1,2,1,1", true},
    {"label_4", "QLabel", "warpcfgGroupBox", "grid:gridLayout_2:0,2,1,1", true},
    {"label_5", "QLabel", "warpcfgGroupBox", "grid:gridLayout_2:1,0,1,1", true},
    {"label_3", "QLabel", "warpcfgGroupBox", "grid:gridLayout_2:0,0,1,1", true},
    {"label_9", "QLabel", "warpcfgGroupBox", "grid:gridLayout_2:2,2,1,1", true},
    {"widthEdit", "QLineEdit", "warpcfgGroupBox", "grid:gridLayout_2:0,1,1,1", true},
    {"colEdit", "QLineEdit", "warpcfgGroupBox", "grid:gridLayout_2:1,4,1,1", true},
    {"srcblkwEdit", "QLineEdit", "warpcfgGroupBox", "grid:gridLayout_2:2,1,1,1", true},
    {"srcblkhEdit", "QLineEdit", "warpcfgGroupBox", "grid:gridLayout_2:2,4,1,1", true},
    {"scaleEdit", "QLineEdit", "warpcfgGroupBox", "grid:gridLayout_2:3,1,1,1", true},
    {"thetaEdit", "QLineEdit", "warpcfgGroupBox", "grid:gridLayout_2:3,4,1,1", true},
    {"messageEdit", "QPlainTextEdit", "centralwidget", "box:verticalLayout:3/4", true},
};

// Every caption the form sets, in the order in which it sets them; any
// title, text or tool tip not listed here must stay empty.
struct Caption {
    const char *object;
    const char *property;
    // Read as UTF-8, while the two names above are read as Latin-1.
    const char *text;
};

// An object may have two rows, as scaleEdit has, but the pair of object and property must be
// unique, since it becomes a hash key.
const Caption kCaptions[] = {
    {"MainWindow", "windowTitle", "Tarnvale V1.2"},
    {"stdpicGroupBox", "title", "选择标准点图"},
    {"inputstdpicBtn", "text", "浏览"},
    {"autopicGroupBox", "title", "自动生成标准点图"},
    {"autopicCheckBox", "text", "启用"},
    {"label", "text", "start_point_x:"},
    {"startposxEdit", "toolTip", "标准点图中第一个点的x坐标"},
    {"label_2", "text", "start_point_y:"},
    {"startposyEdit", "toolTip", "标准点图中第一个点的y坐标"},
    {"outputBtn", "text", " 畸变标定输出 "},
    {"outputReverseBtn", "text", "反畸变标定输出"},
    {"dispicGroupBox", "title", "选择畸变点图"},
    {"dispicBtn", "text", "浏览"},
    {"warpcfgGroupBox", "title", "畸变配置区"},
    {"rowEdit", "toolTip", "标定点行数"},
    {"label_10", "text", "theta:"},
    {"label_7", "text", "scale:"},
    {"heightEdit", "toolTip", "点屏分辨率高"},
    {"label_6", "text", "点间距宽:"},
    {"label_8", "text", "ncol:"},
    {"label_4", "text", "height:"},
    {"label_5", "text", "nrow:"},
    {"label_3", "text", "width:"},
    {"label_9", "text", "点间距高:"},
    {"widthEdit", "toolTip", "点屏分辨率宽"},
    {"colEdit", "toolTip", "标定点列数"},
    {"srcblkwEdit", "text", "32"},
    {"srcblkhEdit", "text", "32"},
    {"scaleEdit", "toolTip", "缩放值必须设定在819-1229之间"},
    {"scaleEdit", "text", "1024"},
    {"thetaEdit", "toolTip", "旋转角度必须在-5.0到+5.0之间"},
    {"thetaEdit", "text", "0"},
};

// Marks every text of the "MainWindow" context and remembers how each was asked for.
class MarkingTranslator : public QTranslator
{
public:
    // Answers a request of the wanted context with the source text in angle brackets, so "32"
    // becomes "<32>" and a caption set without translation stands out.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        // A null string tells Qt that there is no translation here, so it falls back to other
        // translators or the source text.
        if (qstrcmp(context, "MainWindow") != 0)
            return QString();
        // -1 is what tr() passes when no count is given. A text used twice, such as "32", keeps
        // only its latest entry.
        requests.insert(QString::fromUtf8(sourceText), disambiguation == nullptr && n == -1);
        return QStringLiteral("<") + QString::fromUtf8(sourceText) + QStringLiteral(">");
    }
    // The base class would call itself empty, as no translation file is loaded.
    bool isEmpty() const override { return false; }

    // Source text -> asked without disambiguation and plural count.
    mutable QHash<QString, bool> requests;
};

} // namespace

class FormTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldDeclareMembersInCreationOrder();
    void shouldPlaceEachMember_data();
    void shouldPlaceEachMember();
    void shouldSetExactlyTheListedCaptions();
    void shouldTranslateCaptionsInTheMainWindowContext();
    void shouldSizeTheWindowAndAddNoExtras();
    void shouldKeepAnExistingWindowName();
    void shouldAddItemsWithoutStretchOrAlignment();

private:
    QMainWindow *window = nullptr;
    // Holds pointers to objects that the window owns; they are invalid from cleanup until the next
    // init.
    Ui::MainWindow ui;
};

void FormTest::init()
{
    window = new QMainWindow;
    ui.setupUi(window);
}

void FormTest::cleanup()
{
    // Takes the form's widgets and layouts with it, as they are descendants of the window.
    delete window;
    window = nullptr;
}

void FormTest::shouldDeclareMembersInCreationOrder()
{
    // The form object is nothing but its 38 pointers, in declaration order.
    static_assert(sizeof(Ui::MainWindow) == kMemberCount * sizeof(void *), "only the 38 pointers");
    void *stored[kMemberCount];
    // Copies the raw pointers out, so that a member can be checked by its position without naming
    // it.
    std::memcpy(stored, &ui, sizeof stored);

    for (int i = 0; i < kMemberCount; ++i) {
        const QString name = QString::fromLatin1(kMembers[i].name);
        QObject *object = window->findChild<QObject *>(name);
        QVERIFY2(object, qPrintable(name));
        // The stored values have lost their types, so the found object is turned into a widget or
        // layout pointer first and then compared as a bare address.
        void *expected = object->isWidgetType() ? static_cast<void *>(static_cast<QWidget *>(object))
                                                : static_cast<void *>(qobject_cast<QLayout *>(object));
        QVERIFY2(stored[i] == expected, qPrintable(QStringLiteral("member %1 is not %2").arg(i).arg(name)));
    }

    // Created in member order: each parent lists the form's objects in that order.
    QHash<QObject *, int> position;
    for (int i = 0; i < kMemberCount; ++i)
        position.insert(static_cast<QObject *>(window->findChild<QObject *>(QString::fromLatin1(kMembers[i].name))), i);
    // The window joins the list as the parent of centralwidget, though it is no member itself.
    for (QObject *parent : position.keys() + QList<QObject *>{window}) {
        int last = -1;
        for (QObject *child : parent->children()) {
            // Objects that Qt adds by itself, such as the main window's own layout, have no
            // position.
            if (!position.contains(child))
                continue;
            // Under dispicGroupBox the positions run 16, 17, 18. Gaps are fine: the children of
            // centralwidget have 1, 2, 15, 19 and 37.
            QVERIFY2(position.value(child) > last, qPrintable(child->objectName()));
            last = position.value(child);
        }
    }
}

void FormTest::shouldPlaceEachMember_data()
{
    // Only the index travels through the test data, so Member need not be known to Qt's meta-type
    // system.
    QTest::addColumn<int>("index");
    for (int i = 0; i < kMemberCount; ++i)
        QTest::newRow(kMembers[i].name) << i;
}

void FormTest::shouldPlaceEachMember()
{
    QFETCH(int, index);
    const Member &m = kMembers[index];
    QObject *object = window->findChild<QObject *>(QString::fromLatin1(m.name));
    QVERIFY(object);
    // Names the object's actual class, so a subclass with its own meta-object would fail here.
    QCOMPARE(object->metaObject()->className(), m.className);
    QCOMPARE(object->parent()->objectName(), QString::fromLatin1(m.parent));

    // "grid:gridLayout:1,0,1,1" gives the kind, the layout's name and the cell; "central" stays a
    // single part.
    const QStringList place = QString::fromLatin1(m.place).split(QLatin1Char(':'));
    if (place[0] == QLatin1String("central")) {
        QCOMPARE(window->centralWidget(), object);
    } else if (place[0] == QLatin1String("layout")) {
        auto *owner = window->findChild<QWidget *>(place[1]);
        QVERIFY(owner);
        QCOMPARE(static_cast<QObject *>(owner->layout()), object);
    } else if (place[0] == QLatin1String("grid")) {
        auto *grid = window->findChild<QGridLayout *>(place[1]);
        QVERIFY(grid);
        // indexOf returns -1 for a widget outside this grid, and getItemPosition would then leave
        // the four numbers unset.
        const int itemIndex = grid->indexOf(qobject_cast<QWidget *>(object));
        QVERIFY(itemIndex >= 0);
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(itemIndex, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(QStringLiteral("%1,%2,%3,%4").arg(row).arg(column).arg(rowSpan).arg(columnSpan), place[2]);
    } else {
        // QBoxLayout is the base of both the vertical and the horizontal layouts, so one lookup
        // serves them all.
        auto *box = window->findChild<QBoxLayout *>(place[1]);
        QVERIFY(box);
        const int itemIndex = box->indexOf(qobject_cast<QWidget *>(object));
        // A widget outside the box gives -1, which matches no row. The count also catches surplus
        // items: "2/5" needs exactly five.
        QCOMPARE(QStringLiteral("%1/%2").arg(itemIndex).arg(box->count()), place[2]);
    }

    if (auto *widget = qobject_cast<QWidget *>(object))
        QCOMPARE(widget->isEnabled(), m.enabled);
}

void FormTest::shouldSetExactlyTheListedCaptions()
{
    QHash<QString, QString> expected;
    for (const Caption &c : kCaptions)
        expected.insert(QString::fromLatin1(c.object) + QLatin1Char('.') + QString::fromLatin1(c.property),
                        QString::fromUtf8(c.text));

    // The window has a caption but is no member, so it is added by hand.
    QList<QObject *> objects{window};
    for (const Member &m : kMembers)
        objects << window->findChild<QObject *>(QString::fromLatin1(m.name));
    for (QObject *object : objects) {
        for (const char *property : {"windowTitle", "title", "text", "toolTip", "placeholderText", "plainText"}) {
            // Layouts have no such properties, and a widget class may lack some of them.
            if (object->metaObject()->indexOfProperty(property) < 0)
                continue;
            // Each widget inherits windowTitle, but only the window's counts as a caption.
            if (qstrcmp(property, "windowTitle") == 0 && object != window)
                continue;
            const QString key = object->objectName() + QLatin1Char('.') + QString::fromLatin1(property);
            // value() gives an empty string for a key that is not in the table, so a caption set
            // without a row fails here.
            QCOMPARE(object->property(property).toString(), expected.value(key));
        }
    }
    // No mnemonics: no caption holds an ampersand.
    for (const Caption &c : kCaptions)
        QVERIFY(!QString::fromUtf8(c.text).contains(QLatin1Char('&')));
}

void FormTest::shouldTranslateCaptionsInTheMainWindowContext()
{
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QMainWindow translated;
    Ui::MainWindow form;
    // Has to run while the translator is installed, as the captions are fetched within it; they
    // stay in the widgets after the translator is removed.
    form.setupUi(&translated);
    QCoreApplication::removeTranslator(&translator);

    // value() is false for a text that was not asked for, so this covers a missing request as well
    // as an unexpected disambiguation or count.
    for (const Caption &c : kCaptions)
        QVERIFY2(translator.requests.value(QString::fromUtf8(c.text)), c.text);
    QCOMPARE(translated.windowTitle(), QStringLiteral("<Tarnvale V1.2>"));
    QCOMPARE(form.outputBtn->text(), QString::fromUtf8("< 畸变标定输出 >"));
    QCOMPARE(form.thetaEdit->toolTip(), QString::fromUtf8("<旋转角度必须在-5.0到+5.0之间>"));
    // Preset numbers pass through translation too, so they arrive marked like other texts.
    QCOMPARE(form.srcblkwEdit->text(), QStringLiteral("<32>"));
}

void FormTest::shouldSizeTheWindowAndAddNoExtras()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->size(), QSize(800, 600));
    QCOMPARE(window->minimumSize(), QSize(800, 600));
    QCOMPARE(ui.centralwidget->minimumSize(), QSize(800, 600));
    // A size below the minimum is raised to it, so 300 by 200 becomes 800 by 600.
    window->resize(300, 200);
    QCOMPARE(window->size(), QSize(800, 600));

    // Looked up with findChildren, because menuBar() and statusBar() of QMainWindow create the bar
    // when there is none.
    QVERIFY(window->findChildren<QMenuBar *>().isEmpty());
    QVERIFY(window->findChildren<QStatusBar *>().isEmpty());
    QVERIFY(window->findChildren<QToolBar *>().isEmpty());
    QVERIFY(window->findChildren<QDockWidget *>().isEmpty());
    QVERIFY(!ui.autopicCheckBox->isChecked());
    QVERIFY(!ui.autopicCheckBox->isTristate());
    QVERIFY(!ui.stdpicGroupBox->isCheckable());
    QVERIFY(!ui.messageEdit->isReadOnly()); // made read-only by the window, not the form
    // 32767 is the length limit of an untouched QLineEdit.
    QCOMPARE(ui.thetaEdit->maxLength(), 32767);
    QVERIFY(!ui.scaleEdit->validator());
}

void FormTest::shouldKeepAnExistingWindowName()
{
    QMainWindow named;
    named.setObjectName(QStringLiteral("calibrationWindow"));
    Ui::MainWindow form;
    // The form names the window only when it has no name yet; the window made in init had none and
    // became "MainWindow".
    form.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("calibrationWindow"));
}

void FormTest::shouldAddItemsWithoutStretchOrAlignment()
{
    for (const char *name : {"verticalLayout", "gridLayout", "horizontalLayout", "horizontalLayout_2", "gridLayout_2"}) {
        auto *layout = window->findChild<QLayout *>(QString::fromLatin1(name));
        // Alignment 0 means that the item fills its whole cell.
        for (int i = 0; i < layout->count(); ++i)
            QCOMPARE(int(layout->itemAt(i)->alignment()), 0);
        // For the grids this cast gives null, so only their alignment is checked.
        if (auto *box = qobject_cast<QBoxLayout *>(layout))
            for (int i = 0; i < box->count(); ++i)
                QCOMPARE(box->stretch(i), 0);
    }
    // Column 3 of the configuration grid stays empty.
    for (int row = 0; row < 4; ++row)
        QVERIFY(!ui.gridLayout_2->itemAtPosition(row, 3));
}

QTEST_MAIN(FormTest)
#include "formtest.moc"
