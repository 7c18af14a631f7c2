#pragma once

#include <QObject>

#include <atomic>

#include "app/widget_updates.h"

namespace kestu {

// Forwards every widget update to a target that must only be used on the UI
// thread. Calls made on the UI thread go straight through; calls from other
// threads are queued to it, so all of them arrive in the order issued. The
// blocking warning waits for the UI thread to return from the box.
class UiThreadUpdates : public QObject, public WidgetUpdates {
public:
    // Lives on the thread that constructs it, which must be the UI thread.
    explicit UiThreadUpdates(WidgetUpdates& target);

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
    void show_warning_and_wait(const QString& title, const QString& text) override;
    void end_delivery() override;

private:
    template <typename Fn> void deliver(Fn&& fn);

    WidgetUpdates& m_target;
    std::atomic<bool> m_ended{false};
};

} // namespace kestu
