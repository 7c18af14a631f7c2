#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kestu::test {

// Every file below a folder, relative to it, sorted: hidden ones, links and
// special files included, so that nothing a test should not have left goes
// unseen. Links to folders are not followed.
QStringList files_below(const QString& root);

// A file's bytes; "<missing>" when it cannot be read, so that a comparison
// with what it should hold names the problem.
QByteArray read_file(const QString& path);
// The JSON object a file holds; empty when it cannot be read.
QJsonObject read_json(const QString& path);

} // namespace kestu::test
