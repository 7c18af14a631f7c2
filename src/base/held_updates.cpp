/*
 * Sorts posted updates three ways while held: those that show the present go straight to the
 * target, label and bar values overwrite the last one kept, and the rest queue in m_waiting.
 * Release empties the queue in order, then shows the kept values and clears m_held, after which
 * post passes everything on.
 */
#include "base/held_updates.h"

namespace kestu {

void HeldUpdates::release()
{
    // Delivered under the lock: a line posted meanwhile must wait behind
    // the ones held before it.
    const std::lock_guard guard(m_lock);
    // A second release returns here, so the kept label and bar values are not shown again.
    if (!m_held)
        return;
    for (Update& update : m_waiting)
        target().post(std::move(update));
    m_waiting.clear();
    if (m_file)
        target().set_current_file(*m_file);
    if (m_percent)
        target().set_file_progress(*m_percent);
    if (m_percent_text)
        target().set_file_progress_text(*m_percent_text);
    m_held = false;
}

bool HeldUpdates::shows_present(const Update& update)
{
    return std::holds_alternative<TotalProgress>(update)
           || std::holds_alternative<StatsText>(update)
           || std::holds_alternative<ItemChanged>(update)
           || std::holds_alternative<RunStatusChanged>(update);
}

bool HeldUpdates::keep_latest(const Update& update)
{
    if (const auto* file = std::get_if<CurrentFileText>(&update)) {
        // A new file starts its bar afresh.
        m_file = file->text;
        // File A, 40 percent, then file B keeps only B; otherwise release would show A's 40 under
        // B's name.
        m_percent.reset();
        m_percent_text.reset();
    } else if (const auto* percent = std::get_if<FilePercent>(&update)) {
        m_percent = percent->percent;
    } else if (const auto* text = std::get_if<FilePercentText>(&update)) {
        m_percent_text = text->text;
    } else {
        return false;
    }
    return true;
}

void HeldUpdates::post(Update update)
{
    if (shows_present(update)) {
        target().post(std::move(update));
        return;
    }
    const std::lock_guard guard(m_lock);
    if (!m_held)
        target().post(std::move(update));
    else if (!keep_latest(update))
        m_waiting.push_back(std::move(update));
}

} // namespace kestu
