/*
 * Carries log, progress and status updates over to the target on the thread this object lives on.
 * The forwarding methods wrap their call in a callable that holds its own copies of the arguments,
 * and deliver() runs it at once or queues it. The warning goes its own way because its caller has
 * to wait for the box. All paths share m_ended, which once set stops further calls to the target.
 */
#include "app/ui_thread_updates.h"

#include <QMetaObject>
#include <QThread>

namespace kestu {

UiThreadUpdates::UiThreadUpdates(WidgetUpdates& target) : m_target(target) {}

template <typename Fn> void UiThreadUpdates::deliver(Fn&& fn)
{
    if (m_ended)
        return;
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(
            this,
            [this, fn = std::forward<Fn>(fn)] {
                // Tested again on arrival, as end_delivery() may have run while the call sat in
                // the queue.
                if (!m_ended)
                    fn();
            },
            Qt::QueuedConnection);
}

void UiThreadUpdates::end_delivery()
{
    // Calls already queued are not taken out; they find the flag set when their turn comes and do
    // nothing.
    m_ended = true;
}

void UiThreadUpdates::log(const QString& message)
{
    deliver([this, message] { m_target.log(message); });
}

void UiThreadUpdates::log_without_scroll(const QString& message)
{
    deliver([this, message] { m_target.log_without_scroll(message); });
}

void UiThreadUpdates::debug(const QString& message)
{
    deliver([this, message] { m_target.debug(message); });
}

void UiThreadUpdates::set_current_file(const QString& text)
{
    deliver([this, text] { m_target.set_current_file(text); });
}

void UiThreadUpdates::set_file_progress(double percent)
{
    deliver([this, percent] { m_target.set_file_progress(percent); });
}

void UiThreadUpdates::set_file_progress_text(const QString& text)
{
    deliver([this, text] { m_target.set_file_progress_text(text); });
}

void UiThreadUpdates::set_total_progress(int percent, const QString& text)
{
    deliver([this, percent, text] { m_target.set_total_progress(percent, text); });
}

void UiThreadUpdates::append_history(const QString& text)
{
    deliver([this, text] { m_target.append_history(text); });
}

void UiThreadUpdates::set_stats_text(const QString& text)
{
    deliver([this, text] { m_target.set_stats_text(text); });
}

void UiThreadUpdates::refresh_item(const QueueItemPtr& item)
{
    deliver([this, item] { m_target.refresh_item(item); });
}

void UiThreadUpdates::set_run_status(const RunStatus& status)
{
    deliver([this, status] { m_target.set_run_status(status); });
}

void UiThreadUpdates::show_warning_and_wait(const QString& title, const QString& text)
{
    if (m_ended)
        return;
    // A blocking-queued call to one's own thread would wait for itself for ever, so the box is
    // opened directly here.
    if (QThread::currentThread() == thread()) {
        m_target.show_warning_and_wait(title, text);
        return;
    }
    // Queued updates issued earlier are delivered first: a blocking-queued call
    // joins the same event queue behind them.
    QMetaObject::invokeMethod(
        this,
        [this, title, text] {
            // Even when the box is skipped the call returns, which frees the waiting thread.
            if (!m_ended)
                m_target.show_warning_and_wait(title, text);
        },
        Qt::BlockingQueuedConnection);
}

} // namespace kestu
