#pragma once

#include <QString>

namespace kestu::test {

// Small shell scripts standing in for a tool, to make it do what the real
// one will not do on demand. Each writes an executable file and returns its path.
namespace fake_tool {
// Any script body (run by /bin/sh; "$@" are the arguments).
QString script(const QString& folder, const QString& name, const QString& body);
// Never ends (until killed).
QString hanging(const QString& folder, const QString& name);
// Prints `out` on standard output, `err` on standard error, exits with `code`.
QString printing(const QString& folder, const QString& name, const QString& out, int code = 0,
                 const QString& err = {});
} // namespace fake_tool

} // namespace kestu::test
