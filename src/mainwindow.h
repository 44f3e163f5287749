#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>
#include <QProcess>

#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
class QTextDecoder;
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void on_autopicCheckBox_stateChanged(int state);
    void on_inputstdpicBtn_clicked();
    void on_dispicBtn_clicked();
    void on_outputBtn_clicked();
    void onProcessOutput();
    void onProcessError();
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void on_outputReverseBtn_clicked();

private:
    void runGenerate(bool reverse);

    Ui::MainWindow *ui;
    QProcess *process;
    // One stateful decoder per channel and run, so that a character whose
    // bytes arrive in two pieces still shows whole.
    std::unique_ptr<QTextDecoder> outputDecoder;
    std::unique_ptr<QTextDecoder> errorDecoder;
};

#endif // MAINWINDOW_H
