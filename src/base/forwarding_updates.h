#pragma once

#include <functional>

#include "base/widget_updates.h"

namespace kestu {

// Widget updates passed on to a target, each wrapped as a call that the
// subclass delivers when and where it must (queued to another thread, held
// back for a while). The blocking warning box is left to the subclass, since
// it cannot wait in line like the rest.
class ForwardingUpdates : public WidgetUpdates {
public:
    explicit ForwardingUpdates(WidgetUpdates& target) : m_target(target) {}

    void log(const QString& message) override;
    void log_without_scroll(const QString& message) override;
    void debug(const QString& message) override;
    void set_current_file(const QString& text) override;
    void set_file_progress(double percent) override;
    void set_file_progress_text(const QString& text) override;
    void set_total_progress(int percent, const QString& text) override;
    void append_history(const QString& text) override;
    void set_stats_text(const QString& text) override;
    void refresh_item(const QueueItemPtr& item) override;
    void set_run_status(const RunStatus& status) override;
    // Passed on at once: it must reach whatever a waiting thread waits on.
    void end_delivery() override { m_target.end_delivery(); }

protected:
    // Runs call (which updates the target) now or later, in the order issued.
    virtual void deliver(std::function<void()> call) = 0;
    WidgetUpdates& target() { return m_target; }

private:
    WidgetUpdates& m_target;
};

} // namespace kestu
