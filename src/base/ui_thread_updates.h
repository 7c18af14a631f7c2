#pragma once

#include <QObject>

#include <atomic>

#include "base/forwarding_updates.h"

namespace kestu {

// Forwards every widget update to a target that must only be used on the UI
// thread. Calls made on the UI thread go straight through; calls from other
// threads are queued to it, so all of them arrive in the order issued. The
// blocking warning waits for the UI thread to return from the box.
class UiThreadUpdates : public QObject, public ForwardingUpdates {
public:
    // Lives on the thread that constructs it, which must be the UI thread.
    explicit UiThreadUpdates(WidgetUpdates& target);

    void show_warning_and_wait(const QString& title, const QString& text) override;
    void end_delivery() override;

protected:
    void deliver(std::function<void()> call) override;

private:
    std::atomic<bool> m_ended{false};
};

} // namespace kestu
