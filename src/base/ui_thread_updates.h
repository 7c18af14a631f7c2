#pragma once

#include <QObject>

#include <atomic>

#include "base/widget_updates.h"

namespace kestu {

// Passes every widget update on to a target that must only be used on the
// UI thread. Updates posted on the UI thread go straight through; those from
// other threads are queued to it, so all of them arrive in the order posted.
// The blocking warning waits for the UI thread to return from the box.
class UiThreadUpdates : public QObject, public ForwardingUpdates {
public:
    // Lives on the thread that constructs it, which must be the UI thread.
    explicit UiThreadUpdates(WidgetUpdates& target);

    void post(Update update) override;
    void show_warning_and_wait(const QString& title, const QString& text) override;
    void end_delivery() override;

private:
    std::atomic<bool> m_ended{false};
};

} // namespace kestu
