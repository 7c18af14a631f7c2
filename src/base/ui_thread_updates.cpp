/*
 * Carries updates and warnings to the target on this object's own thread, directly when already
 * there and through Qt's event queue otherwise. The end flag is tested when a call is made and
 * again when a queued one runs, so calls still waiting by then do nothing.
 */
#include "base/ui_thread_updates.h"

#include <QMetaObject>
#include <QThread>

namespace kestu {

UiThreadUpdates::UiThreadUpdates(WidgetUpdates& target) : ForwardingUpdates(target) {}

void UiThreadUpdates::post(Update update)
{
    if (m_ended)
        return;
    if (QThread::currentThread() == thread())
        target().post(std::move(update));
    else
        QMetaObject::invokeMethod(
            this,
            [this, update = std::move(update)]() mutable {
                if (!m_ended)
                    target().post(std::move(update));
            },
            Qt::QueuedConnection);
}

void UiThreadUpdates::end_delivery()
{
    m_ended = true;
}

void UiThreadUpdates::show_warning_and_wait(const QString& title, const QString& text)
{
    if (m_ended)
        return;
    // A blocking-queued call to the caller's own thread would deadlock, so this case calls
    // directly.
    if (QThread::currentThread() == thread()) {
        target().show_warning_and_wait(title, text);
        return;
    }
    // Queued updates issued earlier are delivered first: a blocking-queued call
    // joins the same event queue behind them.
    QMetaObject::invokeMethod(
        this,
        [this, title, text] {
            if (!m_ended)
                target().show_warning_and_wait(title, text);
        },
        Qt::BlockingQueuedConnection);
}

} // namespace kestu
