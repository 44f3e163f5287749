/*
 * Collects the calibration form's fields, checks them and runs the external tool's generate
 * command, showing what it prints in the log box. Both output buttons lead to runGenerate, which
 * stops at the first refused field, missing image or cancelled dialog and starts the process only
 * after that. From then on the process's signals drive the window: two slots decode and append the
 * output, a third reports a crash. One process object serves each run in turn, so two runs can't
 * overlap.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "fieldreader.h"

#include <QDoubleValidator>
#include <QFile>
#include <QFileDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QTextCodec>
#include <QTextDecoder>

namespace {

// The largest quint32. As the limit given to readUIntField it lets through just what the cast
// there can hold.
const quint32 kUInt32Max = 4294967295u;
// Both ends are allowed: 819 and 1229 pass, 818 and 1230 are refused. The validator and the check
// in runGenerate share these two figures.
const quint32 kScaleMin = 819;
const quint32 kScaleMax = 1229;
const double kThetaLimit = 5.0;

// The text must be UTF-8, since it is decoded as such here.
void showWarning(QWidget *parent, const char *text)
{
    QMessageBox::warning(parent, QString::fromUtf8("警告"), QString::fromUtf8(text),
                         QMessageBox::Ok, QMessageBox::NoButton);
}

// Shows the box for an empty or missing image path; returns whether the run may go on.
bool checkImagePath(QWidget *parent, const QString &path, const char *emptyText, const char *missingText)
{
    // Tested before existence, so that a blank field gets its own message and not the one for a
    // missing file.
    if (path.isEmpty()) {
        showWarning(parent, emptyText);
        return false;
    }
    if (!QFile::exists(path)) {
        showWarning(parent, missingText);
        return false;
    }
    return true;
}

// Replaces the field's text with the chosen image; a cancelled dialog leaves it as it was.
void chooseImage(QWidget *parent, QLineEdit *field, const char *caption)
{
    const QString path = QFileDialog::getOpenFileName(parent, QString::fromUtf8(caption), QString(),
                                                      QString::fromUtf8("图像文件 (*.bmp)"));
    if (!path.isEmpty())
        field->setText(path);
}

} // namespace

// The process is a child of the window, so Qt deletes it; ui has no such owner and is deleted in
// the destructor.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , process(new QProcess(this))
{
    // Must come first, as it creates the widgets used below. It also connects the
    // on_<object>_<signal> slots by name: renaming a widget or its slot alone breaks the link
    // without a compile error.
    ui->setupUi(this);
    ui->messageEdit->setReadOnly(true);

    connect(process, &QProcess::readyReadStandardOutput, this, &MainWindow::onProcessOutput);
    connect(process, &QProcess::readyReadStandardError, this, &MainWindow::onProcessError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            this, &MainWindow::onProcessFinished);

    auto *scaleValidator = new QIntValidator(kScaleMin, kScaleMax, this);
    auto *uintValidator = new QIntValidator(0, 65536, this);
    auto *thetaValidator = new QDoubleValidator(-5.0, 5.0, 2, this);
    // The angle check reads the field with QString::toDouble, which takes a point only: in a
    // comma-decimal locale the validator would otherwise accept "2,5" for the check to refuse.
    thetaValidator->setLocale(QLocale::c());

    ui->scaleEdit->setValidator(scaleValidator);
    ui->thetaEdit->setValidator(thetaValidator);
    // Five characters are enough for a sign, one digit, the point and two decimals, as in "-4.25".
    ui->thetaEdit->setMaxLength(5);
    for (QLineEdit *edit : {ui->widthEdit, ui->heightEdit, ui->rowEdit, ui->colEdit,
                            ui->srcblkhEdit, ui->srcblkwEdit, ui->startposxEdit, ui->startposyEdit})
        edit->setValidator(uintValidator);
}

MainWindow::~MainWindow()
{
    // Ending a running tool makes the process object report its last output
    // and its end; none of that may reach the log once the form is gone.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        // kill does not wait for the end, so waitForFinished follows it; the process object should
        // not be destroyed with its program still running.
        process->kill();
        process->waitForFinished();
    }
    delete ui;
}

// Enables either the two start position fields or the standard image's field and button, the same
// two groups between which runGenerate chooses by this box. A partly checked box changes nothing.
void MainWindow::on_autopicCheckBox_stateChanged(int state)
{
    bool automatic;
    if (state == Qt::Unchecked)
        automatic = false;
    else if (state == Qt::Checked)
        automatic = true;
    else
        return;

    ui->startposxEdit->setEnabled(automatic);
    ui->startposyEdit->setEnabled(automatic);
    ui->inputstdpicBtn->setEnabled(!automatic);
    ui->inputstdpicEdit->setEnabled(!automatic);
}

void MainWindow::on_inputstdpicBtn_clicked()
{
    chooseImage(this, ui->inputstdpicEdit, "选择标准点图");
}

void MainWindow::on_dispicBtn_clicked()
{
    chooseImage(this, ui->dispicEdit, "选择畸变点图");
}

void MainWindow::on_outputBtn_clicked()
{
    runGenerate(false);
}

void MainWindow::on_outputReverseBtn_clicked()
{
    runGenerate(true);
}

// Checks that need no further input come first and the output file is asked for last. Each early
// return leaves the process and the decoders untouched, so a refused run can simply be tried
// again.
void MainWindow::runGenerate(bool reverse)
{
    // A second start would be refused by the process object while the first
    // run goes on, yet look like a success; say so before anything is asked.
    if (process->state() != QProcess::NotRunning) {
        ui->messageEdit->appendPlainText(
            QStringLiteral("A calibration run is still in progress; no new run was started."));
        return;
    }

    // Read once, so that the field checks, the image check and the arguments follow the same mode,
    // though message boxes and dialogs run event loops in between.
    const bool automatic = ui->autopicCheckBox->isChecked();

    quint32 width = 0, height = 0, rows = 0, cols = 0, blockWidth = 0, blockHeight = 0, scale = 0;
    // The chain stops at the first field refused, so the user sees at most one box for it. Zero
    // passes here for every field; only scale has a lower limit, checked further down.
    if (!readUIntField(ui->widthEdit, &width, QStringLiteral("width"), kUInt32Max)
        || !readUIntField(ui->heightEdit, &height, QStringLiteral("height"), kUInt32Max)
        || !readUIntField(ui->rowEdit, &rows, QStringLiteral("nrow"), kUInt32Max)
        || !readUIntField(ui->colEdit, &cols, QStringLiteral("ncol"), kUInt32Max)
        || !readUIntField(ui->srcblkwEdit, &blockWidth, QStringLiteral("srcblkw"), kUInt32Max)
        || !readUIntField(ui->srcblkhEdit, &blockHeight, QStringLiteral("srcblkh"), kUInt32Max)
        || !readUIntField(ui->scaleEdit, &scale, QStringLiteral("scale"), kUInt32Max))
        return;

    bool thetaOk = false;
    // An empty field fails the conversion too, so it needs no test of its own.
    const double theta = ui->thetaEdit->text().toDouble(&thetaOk);
    if (!thetaOk) {
        QMessageBox::warning(nullptr, QString::fromUtf8("输入错误"), QString::fromUtf8("请输入有效的浮点数!"),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }

    // Without automatic mode these stay 0 and are not passed to the tool.
    quint32 startX = 0, startY = 0;
    if (automatic
        && (!readUIntField(ui->startposxEdit, &startX, QStringLiteral("startposx"), kUInt32Max)
            || !readUIntField(ui->startposyEdit, &startY, QStringLiteral("startposy"), kUInt32Max)))
        return;

    // The validator lets four-digit numbers above the limit stand as unfinished
    // input, so both limits are checked here.
    if (scale < kScaleMin || scale > kScaleMax) {
        showWarning(this, "缩放值必须在819到1229之间");
        return;
    }
    // Written so that "nan", which toDouble takes and every comparison fails, is refused too.
    if (!(theta >= -kThetaLimit && theta <= kThetaLimit)) {
        showWarning(this, "旋转角度必须在-5.0到5.0之间");
        return;
    }

    const QString standardPath = automatic ? QString() : ui->inputstdpicEdit->text();
    if (!automatic && !checkImagePath(this, standardPath, "输入标准点图文件路径不得为空!", "输入的标准点图文件不存在!"))
        return;
    const QString distortedPath = ui->dispicEdit->text();
    if (!checkImagePath(this, distortedPath, "输入畸变点图文件路径不得为空!", "输入的畸变点图文件不存在!"))
        return;

    // A cancelled dialog returns an empty path, which ends the attempt without a message.
    const QString outputPath = QFileDialog::getSaveFileName(this, QString::fromUtf8("选择输出文件"), QString(),
                                                            QString::fromUtf8("二进制文件 (*.bin)"));
    if (outputPath.isEmpty())
        return;

    // Each list entry reaches the tool as one argument, so a path with spaces needs no quotes.
    // Numbers are attached to their option: a width of 640 becomes "-w640". %1 writes the angle
    // with a point in any locale, as in "--theta=2.5".
    QStringList arguments;
    arguments << QStringLiteral("generate")
              << QStringLiteral("-w%1").arg(width)
              << QStringLiteral("-h%1").arg(height)
              << QStringLiteral("--ncol=%1").arg(cols)
              << QStringLiteral("--nrow=%1").arg(rows)
              << QStringLiteral("--srcblk_w=%1").arg(blockWidth)
              << QStringLiteral("--srcblk_h=%1").arg(blockHeight)
              << QStringLiteral("--scale=%1").arg(scale)
              << QStringLiteral("--theta=%1").arg(theta)
              << QStringLiteral("--dis_pic=%1").arg(distortedPath)
              << QStringLiteral("--out_bin=%1").arg(outputPath);
    // The tool gets either the start position or the standard image, not both.
    if (automatic)
        arguments << QStringLiteral("--act_hstart=%1").arg(startX) << QStringLiteral("--act_vstart=%1").arg(startY);
    else
        arguments << QStringLiteral("--std_pic=%1").arg(standardPath);
    if (reverse)
        arguments << QStringLiteral("--reverse");

    // Set before the start because the output slots use the decoders without a null check. New
    // ones also drop half a character left over from the run before.
    QTextCodec *codec = QTextCodec::codecForLocale();
    outputDecoder.reset(codec->makeDecoder());
    errorDecoder.reset(codec->makeDecoder());

    process->start(QStringLiteral("MorvexCLi.exe"), arguments, QIODevice::ReadWrite);
    // Waits only until the tool is running, not until it ends, and blocks the window for up to 30
    // seconds. A tool that can't be started emits no finished signal, so this message is its
    // report.
    if (!process->waitForStarted(30000))
        ui->messageEdit->appendPlainText(QStringLiteral("Failed to start the process.\n"));
}

void MainWindow::onProcessOutput()
{
    // Reading empties the channel's buffer, so each call appends only what has arrived since the
    // last one.
    ui->messageEdit->appendPlainText(outputDecoder->toUnicode(process->readAllStandardOutput()));
}

void MainWindow::onProcessError()
{
    // The prefix is put before each piece read, not each line: two lines that arrive together
    // share one.
    ui->messageEdit->appendPlainText(
        QStringLiteral("[Error] %1").arg(errorDecoder->toUnicode(process->readAllStandardError())));
}

void MainWindow::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A tool that ends by itself adds nothing here, even with a nonzero exit code.
    if (exitStatus == QProcess::NormalExit)
        return;
    ui->messageEdit->appendPlainText(QStringLiteral("Process crashed: %1").arg(exitCode));
}
