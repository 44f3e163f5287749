/*
 * Prepares the variables through which the fake tool is found and steered, in this process's own
 * environment, from which programs started later inherit them; destruction restores PATH and
 * removes the others.
 */
#include "faketool.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

FakeTool::FakeTool()
    : savedPath(qgetenv("PATH"))
{
    QFile::copy(QStringLiteral(FAKE_TOOL_BINARY), dir.filePath(QStringLiteral("MorvexCLi.exe")));
    QFile(existingFile()).open(QIODevice::WriteOnly);
    qputenv("PATH", QFile::encodeName(dir.path()) + QDir::listSeparator().toLatin1() + savedPath);
    qputenv("FAKE_TOOL_ARGS", QFile::encodeName(dir.filePath(QStringLiteral("args.txt"))));
    qputenv("FAKE_TOOL_HEARTBEAT", QFile::encodeName(heartbeatPath()));
    qputenv("FAKE_TOOL_HOLD", QFile::encodeName(holdPath()));
    // Without a script the fake exits with code 0 and prints nothing; this also drops one left
    // from earlier.
    qunsetenv("FAKE_TOOL_SCRIPT");
}

FakeTool::~FakeTool()
{
    qputenv("PATH", savedPath);
    qunsetenv("FAKE_TOOL_ARGS");
    qunsetenv("FAKE_TOOL_HEARTBEAT");
    qunsetenv("FAKE_TOOL_HOLD");
    qunsetenv("FAKE_TOOL_SCRIPT");
}

void FakeTool::setScript(const QByteArray &script)
{
    qputenv("FAKE_TOOL_SCRIPT", script);
}

QStringList FakeTool::recordedArguments() const
{
    QFile file(dir.filePath(QStringLiteral("args.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The fake ends each argument with a line feed, so "a\nb\n" splits into a, b and an empty last
    // element.
    QStringList arguments = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    arguments.removeLast(); // after the final line feed
    return arguments;
}

QString FakeTool::heartbeatPath() const
{
    return dir.filePath(QStringLiteral("heartbeat"));
}

QString FakeTool::holdPath() const
{
    return dir.filePath(QStringLiteral("hold"));
}

QString FakeTool::existingFile() const
{
    return dir.filePath(QStringLiteral("photo.bmp"));
}
