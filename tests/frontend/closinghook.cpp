// Linked into a copy of the program for tests: once the main window shows, it
// closes it, after starting a tool run first when CLOSING_HOOK_IMAGE names an
// image (the output goes to CLOSING_HOOK_OUTPUT). The program's own entry point
// is unchanged, so the test sees its real exit code.
#include "modaldialogs.h"
#include "windowdriver.h"

#include <QApplication>
#include <QMainWindow>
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
    const QString image = qEnvironmentVariable("CLOSING_HOOK_IMAGE");
    const QString output = qEnvironmentVariable("CLOSING_HOOK_OUTPUT");
    auto *timer = new QTimer(QCoreApplication::instance());
    enum class Stage { WaitForWindow, WaitForOutput, Done };
    auto stage = std::make_shared<Stage>(Stage::WaitForWindow);

    QObject::connect(timer, &QTimer::timeout, [=] {
        QMainWindow *window = shownMainWindow();
        if (!window || *stage == Stage::Done)
            return;
        if (*stage == Stage::WaitForWindow && !image.isEmpty()) {
            *stage = Stage::WaitForOutput;
            QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
            auto *dialogs = new ModalDialogs(window);
            dialogs->chooseFile(output);
            fillValidForm(window, image);
            QTimer::singleShot(0, window, [window] { press(window, "outputBtn"); });
            return;
        }
        if (*stage == Stage::WaitForOutput && !logText(window).contains(QLatin1String("tick")))
            return;
        *stage = Stage::Done;
        window->close();
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installClosingHook)
