#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "support/fixtures.h"

namespace kestu::test {

// A temporary folder below the build tree, removed with the object.
class TempFolder {
public:
    TempFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return QDir(path()).filePath(name); }
    // Writes a file (parents created) and returns its path.
    QString write(const QString& name, const QByteArray& content = {},
                  bool executable = false) const;
    QString make_dir(const QString& name) const;
    // Copies a media fixture to a path below the folder (parents created)
    // and returns the path.
    QString put(const QString& name, Fixture which = Fixture::H264Aac) const;

private:
    QTemporaryDir m_dir;
};

} // namespace kestu::test
