#pragma once

#include <QString>
#include <QStringList>

namespace kestu::test {

// Every file below a folder, relative to it, sorted: hidden ones, links and
// special files included, so that nothing a test should not have left goes
// unseen. Links to folders are not followed.
QStringList files_below(const QString& root);

} // namespace kestu::test
