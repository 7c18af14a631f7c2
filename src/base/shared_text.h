#pragma once

#include <QString>

namespace kestu {

// The same short text, told of many files ("h264", "yuv420p", "30/1"),
// kept once: the text returned shares its characters with the first equal
// text seen, so that a long queue holds one copy of each. Longer texts, and
// texts past a few thousand distinct ones, come back as they are. Safe on
// any thread.
QString shared_text(const QString& text);

} // namespace kestu
