#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/forwarding_updates.h"

namespace kestu {

// The updates of one item that runs beside others. While held, its Status
// Log, Debug Log and History lines wait, so that the lines of one item stay
// together; released, they follow in the order issued and the rest pass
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

    void set_current_file(const QString& text) override;
    void set_file_progress(double percent) override;
    void set_file_progress_text(const QString& text) override;
    void set_total_progress(int percent, const QString& text) override;
    void set_stats_text(const QString& text) override;
    void refresh_item(const QueueItemPtr& item) override;
    void set_run_status(const RunStatus& status) override;
    void show_warning_and_wait(const QString& title, const QString& text) override;

protected:
    void deliver(std::function<void()> call) override;

private:
    std::mutex m_lock;
    bool m_held;
    std::vector<std::function<void()>> m_waiting;
    std::optional<QString> m_file;
    std::optional<double> m_percent;
    std::optional<QString> m_percent_text;
};

} // namespace kestu
