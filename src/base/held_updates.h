#pragma once

#include <QString>

#include <mutex>
#include <optional>
#include <vector>

#include "base/widget_updates.h"

namespace kestu {

// The updates of one item that runs beside others. While held, its Status
// Log, Debug Log and History lines wait, so that the lines of one item stay
// together; released, they follow in the order posted and the rest pass
// straight on. The current-file label and bar belong to one item at a time:
// while held only their last values are kept, and shown on release. Rows,
// totals and the run status show the present and are never held.
class HeldUpdates : public ForwardingUpdates {
public:
    HeldUpdates(WidgetUpdates& target, bool held) : ForwardingUpdates(target), m_held(held) {}
    HeldUpdates(const HeldUpdates&) = delete;
    HeldUpdates& operator=(const HeldUpdates&) = delete;

    // Delivers what was held and lets everything through from now on.
    void release();

    void post(Update update) override;

private:
    // Rows, totals and the run status: never held.
    static bool shows_present(const Update& update);
    // Keeps the latest value of the current-file label and bar; false for
    // any other update.
    bool keep_latest(const Update& update);

    std::mutex m_lock;
    bool m_held;
    std::vector<Update> m_waiting;
    std::optional<QString> m_file;
    std::optional<double> m_percent;
    std::optional<QString> m_percent_text;
};

} // namespace kestu
