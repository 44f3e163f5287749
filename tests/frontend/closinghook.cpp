// Linked into a copy of the program for tests, or preloaded into the installed program: once
// the main window shows, it closes it, after starting a tool run first when CLOSING_HOOK_IMAGE
// names an image (the output goes to CLOSING_HOOK_OUTPUT). It closes the window once the tool
// has said something, or with CLOSING_HOOK_WAIT=exit once the tool has ended; with
// CLOSING_HOOK_LOG it then writes the window's log to that file. The program's own entry point
// is unchanged, so the test sees its real exit code.
#include "modaldialogs.h"
#include "windowdriver.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace {

QMainWindow *shownMainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("MainWindow") && widget->isVisible())
            return qobject_cast<QMainWindow *>(widget);
    return nullptr;
}

void installClosingHook()
{
#ifdef CLOSING_HOOK_PRELOADED
    // Preloaded into the program: not into the tool it starts too.
    qunsetenv("LD_PRELOAD");
#endif
    const QString image = qEnvironmentVariable("CLOSING_HOOK_IMAGE");
    const QString output = qEnvironmentVariable("CLOSING_HOOK_OUTPUT");
    const QString logFile = qEnvironmentVariable("CLOSING_HOOK_LOG");
    const bool untilExit = qEnvironmentVariable("CLOSING_HOOK_WAIT") == QLatin1String("exit");
    auto *timer = new QTimer(QCoreApplication::instance());
    enum class Stage { WaitForWindow, WaitForOutput, WaitForExit, Done };
    auto stage = std::make_shared<Stage>(Stage::WaitForWindow);

    auto close = [=](QMainWindow *window) {
        *stage = Stage::Done;
        if (!logFile.isEmpty()) {
            QFile log(logFile);
            if (log.open(QIODevice::WriteOnly))
                log.write(logText(window).toUtf8());
        }
        window->close();
    };

    QObject::connect(timer, &QTimer::timeout, [=] {
        QMainWindow *window = shownMainWindow();
        if (!window || *stage == Stage::Done || *stage == Stage::WaitForExit)
            return;
        if (*stage == Stage::WaitForWindow && !image.isEmpty()) {
            *stage = untilExit ? Stage::WaitForExit : Stage::WaitForOutput;
            QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
            auto *dialogs = new ModalDialogs(window);
            dialogs->chooseFile(output);
            fillValidForm(window, image);
            if (untilExit) {
                // After the window's own handlers, which read the tool's last lines.
                QProcess *process = toolProcess(window);
                auto later = [=] {
                    QTimer::singleShot(0, window, [=] {
                        if (*stage != Stage::Done)
                            close(window);
                    });
                };
                QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), window, later);
                QObject::connect(process, &QProcess::errorOccurred, window, later);
            }
            QTimer::singleShot(0, window, [window] { press(window, "outputBtn"); });
            return;
        }
        if (*stage == Stage::WaitForOutput && !logText(window).contains(QLatin1String("tick")))
            return;
        close(window);
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installClosingHook)
