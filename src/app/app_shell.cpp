/*
 * Turns a line into UTF-8, adds the newline and flushes, so output appears at once.
 */
#include "app/app_shell.h"

#include <cstdio>

namespace kestu {

void write_stdout_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace kestu
