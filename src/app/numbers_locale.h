#pragma once

namespace kestu {

// Numbers are written and read the C way ("50.91", never "50,91") whatever
// the user's locale: in every text the program writes, in what it parses,
// and inside FFmpeg's libraries, which read filter options with the C
// library's own functions. Qt's application object takes the user's locale
// for the C library as it is built, so this is called right after it.
// Everything else of the locale (messages, character set) stays the user's.
void keep_numbers_in_c_locale();

} // namespace kestu
