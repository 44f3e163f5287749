#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // The window starts the calibration tool by bare name, and an installed tool lies beside the
    // program: its folder goes first on PATH, so that this one is found, as Windows finds the
    // one in the program's folder first by itself.
    const QString own = QCoreApplication::applicationDirPath();
    if (!own.isEmpty()) {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(own) + (path.isEmpty() ? QByteArray() : ':' + path));
    }
#endif
    MainWindow window;
    window.show();
    return app.exec();
}
