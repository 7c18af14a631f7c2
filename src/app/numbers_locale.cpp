/*
 * Switches number formatting process-wide, so call it before other threads start.
 */
#include "app/numbers_locale.h"

#include <clocale>

namespace kestu {

void keep_numbers_in_c_locale()
{
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace kestu
