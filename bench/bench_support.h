#pragma once

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace kestu::bench {

// Processor seconds used so far by this process and its reaped children
// (user and system).
inline double processor_seconds()
{
#if defined(Q_OS_UNIX)
    double total = 0.0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                 + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
#else
    return 0.0;
#endif
}

} // namespace kestu::bench
