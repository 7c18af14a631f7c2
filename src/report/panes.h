#pragma once

#include <QString>

namespace kestu {

// First text of the History and Progress panes. The History placeholder stays
// the pane's first line for good; the Progress one gives way to the totals.
inline const QString HISTORY_PLACEHOLDER =
    QStringLiteral("📋 History will show once the first conversion has started.");
inline const QString PROGRESS_PLACEHOLDER =
    QStringLiteral("📋 Progress will appear here once the first video has been converted.");

} // namespace kestu
