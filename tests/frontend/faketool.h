#ifndef FAKETOOL_H
#define FAKETOOL_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Puts the fake calibration tool, named as the real one, into a temporary
// directory at the front of PATH for as long as the object lives.
class FakeTool
{
public:
    FakeTool();
    ~FakeTool();

    // Steps of the fake's script; see faketool.cpp.
    void setScript(const QByteArray &script);
    // The arguments of the last run, one element per argument.
    QStringList recordedArguments() const;
    QString heartbeatPath() const;
    // The fake stands still while heldPath() exists: at a "hold" step, and
    // before a beat when holdPath() exists (it renames that to heldPath()).
    QString holdPath() const;
    QString heldPath() const { return holdPath() + QStringLiteral(".held"); }
    QString directory() const { return dir.path(); }
    // A file that exists, for the image path fields.
    QString existingFile() const;

private:
    QTemporaryDir dir;
    QByteArray savedPath;
};

#endif // FAKETOOL_H
