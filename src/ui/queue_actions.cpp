/*
 * Gives the queue its commands as shared actions, so that a shortcut and a context menu entry run
 * the same code. The row commands read the view's selection when they are triggered, and those
 * handled here turn its keys into ids and look these up in the queue. An id the queue no longer
 * finds is passed over. What depends on the selection is enabled or greyed just before the context
 * menu opens, and the button tooltips take their shortcut text from the same actions.
 */
#include "ui/queue_actions.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

#include "queue/queue.h"
#include "ui/queue_view.h"

namespace kestu::ui {

namespace {
// The parent owns the action. Its shortcut works only once the action is added to a widget, and
// the context is judged from that widget.
QAction* make_action(QObject* parent, const QString& text, const QList<QKeySequence>& keys,
                     Qt::ShortcutContext context)
{
    auto* action = new QAction(text, parent);
    action->setShortcuts(keys);
    action->setShortcutContext(context);
    return action;
}
} // namespace

// With Ctrl+O the result reads like "Adds video files to the queue (Ctrl+O)", in the platform's
// own notation. Only the first of several shortcuts is shown; a null action or one without keys
// leaves the sentence as it is.
QString tooltip_with_shortcut(const QString& sentence, const QAction* action)
{
    if (!action || action->shortcut().isEmpty())
        return sentence;
    return QStringLiteral("%1 (%2)").arg(sentence,
                                         action->shortcut().toString(QKeySequence::NativeText));
}

// Being a child of the view, this object and its actions are deleted with it. The queue is held by
// reference and must outlive them, and the three callbacks must not be empty, as they are called
// without a check.
QueueActions::QueueActions(QueueView& view, QueueManager& queue, QWidget* window,
                           std::function<void()> toggle_pause, std::function<void()> start,
                           std::function<void(const QString&)> log)
    : QObject(&view), m_view(view), m_queue(queue), m_log(std::move(log)),
      m_open_folder([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    QTreeWidget* tree = view.queue_list();
    // List shortcuts fire only while the list or a child of it has the focus, so Delete pressed in
    // a text field elsewhere does not remove queue rows.
    const auto on_list = Qt::WidgetWithChildrenShortcut;
    const auto anywhere = Qt::WindowShortcut;

    // Return is the main key and Enter the one on the keypad; Qt treats them as two keys, so both
    // are listed.
    m_show_details =
        make_action(this, QStringLiteral("Show Details"),
                    {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, on_list);
    m_remove = make_action(this, QStringLiteral("Remove"), {QKeySequence(Qt::Key_Delete)}, on_list);
    m_move_up = make_action(this, QStringLiteral("Move Up"), {QKeySequence(Qt::CTRL | Qt::Key_Up)},
                            on_list);
    m_move_down = make_action(this, QStringLiteral("Move Down"),
                              {QKeySequence(Qt::CTRL | Qt::Key_Down)}, on_list);
    m_retry = make_action(this, QStringLiteral("Retry"), {}, on_list);
    m_open_source = make_action(this, QStringLiteral("Open Source Folder"), {}, on_list);
    m_open_output = make_action(this, QStringLiteral("Open Output Folder"), {}, on_list);
    // The other row commands have no keys and are reached through the context menu, so they need
    // no place on the tree.
    for (QAction* action : {m_show_details, m_remove, m_move_up, m_move_down})
        tree->addAction(action);

    m_add_files = make_action(this, QStringLiteral("Add Files…"),
                              {QKeySequence(Qt::CTRL | Qt::Key_O)}, anywhere);
    m_add_folder = make_action(this, QStringLiteral("Add Folder…"),
                               {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}, anywhere);
    m_start = make_action(
        this, QStringLiteral("Start Queue"),
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
        anywhere);
    m_pause = make_action(this, QStringLiteral("Pause/Resume"),
                          {QKeySequence(Qt::CTRL | Qt::Key_P)}, anywhere);
    // On the window, not on the queue page: the page is hidden while
    // another tab is shown, and its shortcuts would be too.
    for (QAction* action : {m_add_files, m_add_folder, m_start, m_pause})
        window->addAction(action);

    connect(m_show_details, &QAction::triggered, this, [this] { m_view.on_queue_select(); });
    connect(m_remove, &QAction::triggered, this, [this] { m_view.queue_remove_selected(); });
    connect(m_move_up, &QAction::triggered, this, [this] { m_view.queue_move_up(); });
    connect(m_move_down, &QAction::triggered, this, [this] { m_view.queue_move_down(); });
    connect(m_retry, &QAction::triggered, this, [this] { retry_selected(); });
    connect(m_open_source, &QAction::triggered, this, [this] { open_selected_source_folder(); });
    connect(m_open_output, &QAction::triggered, this, [this] { open_selected_output_folder(); });
    connect(m_add_files, &QAction::triggered, this, [this] { m_view.queue_add_files(); });
    connect(m_add_folder, &QAction::triggered, this, [this] { m_view.queue_add_folder(); });
    // The callback is moved into the connection, so the parameter must not be used after this
    // line.
    connect(m_start, &QAction::triggered, this, std::move(start));
    connect(m_pause, &QAction::triggered, this, std::move(toggle_pause));

    // The first text of each entry is handed to the view to find the button, so it has to stay in
    // step with what the view knows it by.
    const std::pair<const char*, std::pair<QString, QAction*>> tips[] = {
        {"Add Files…", {QStringLiteral("Adds video files to the queue"), m_add_files}},
        {"Add Folder…",
         {QStringLiteral("Adds every video in a folder and its subfolders"), m_add_folder}},
        {"Remove", {QStringLiteral("Removes the selected items from the queue"), m_remove}},
        {"Move Up", {QStringLiteral("Moves the selected items one place up"), m_move_up}},
        {"Move Down", {QStringLiteral("Moves the selected items one place down"), m_move_down}},
        {"Start Queue", {QStringLiteral("Starts encoding the pending items"), m_start}},
    };
    for (const auto& [text, tip] : tips) {
        // A button the view does not find is skipped. The text is built once, so a shortcut
        // changed later would not appear in it.
        if (QPushButton* button = m_view.button(QString::fromUtf8(text)))
            button->setToolTip(tooltip_with_shortcut(tip.first, tip.second));
    }

    // With this policy the tree opens no menu itself but emits the signal with the clicked
    // position.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { on_context_menu(pos); });
}

// Both paths are empty when nothing is selected or the first selected item has left the queue. The
// output path alone is empty while the item has none.
std::pair<QString, QString> QueueActions::first_selected_paths() const
{
    const QStringList keys = m_view.selected_keys();
    if (keys.isEmpty())
        return {};
    const QueueItemPtr item = m_queue.find(keys.first().toInt());
    if (!item)
        return {};
    // The paths are read from a snapshot rather than from the shared item itself.
    const QueueItem data = m_queue.snapshot(item);
    return {data.src_path, data.output_path.value_or(QString())};
}

void QueueActions::update_enabled()
{
    const QStringList keys = m_view.selected_keys();
    bool any_failed = false;
    for (const QString& key : keys) {
        if (const QueueItemPtr item = m_queue.find(key.toInt())) {
            if (m_queue.snapshot(item).status == ItemStatus::Failed) {
                any_failed = true;
                // One failed item is enough: a selection of one finished and one failed item
                // enables Retry. The folder commands look at the first selected item only.
                break;
            }
        }
    }
    // The row commands stay enabled, as their shortcuts must; without a
    // selection they do nothing.
    const auto [source, output] = first_selected_paths();
    m_retry->setEnabled(any_failed);
    m_open_source->setEnabled(!source.isEmpty());
    m_open_output->setEnabled(!output.isEmpty());
}

QMenu* QueueActions::context_menu()
{
    // The menu shows the actions' current state, so they are brought up to date before it is
    // built.
    update_enabled();
    // The caller deletes the menu. The actions are only listed in it and survive, as they belong
    // to this object.
    auto* menu = new QMenu(m_view.queue_list());
    menu->setObjectName(QStringLiteral("queue_context_menu"));
    menu->addAction(m_show_details);
    menu->addSeparator();
    menu->addAction(m_remove);
    menu->addAction(m_move_up);
    menu->addAction(m_move_down);
    menu->addAction(m_retry);
    menu->addSeparator();
    menu->addAction(m_open_source);
    menu->addAction(m_open_output);
    return menu;
}

void QueueActions::on_context_menu(const QPoint& pos)
{
    QTreeWidget* tree = m_view.queue_list();
    QTreeWidgetItem* row = tree->itemAt(pos);
    if (!row)
        return;
    // A right click on a row outside the selection acts on that row alone,
    // as in a file manager.
    if (!row->isSelected()) {
        // Selecting before the menu is built matters, because the enabled states and the commands
        // both read the selection.
        tree->clearSelection();
        row->setSelected(true);
    }
    // NoUpdate moves the current row without touching the selection; the plain call could reduce
    // several selected rows to the clicked one.
    tree->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    // exec returns once the menu has closed, after which the menu is deleted; otherwise one would
    // pile up under the tree with each right click.
    std::unique_ptr<QMenu> menu(context_menu());
    // The position is relative to the viewport, as in itemAt above, so it is mapped from there and
    // not from the tree's outer frame.
    menu->exec(tree->viewport()->mapToGlobal(pos));
}

// Passes the whole selection to the queue, which reports how many items it reset. The ids are
// collected first, and every selected row still in the queue is then redrawn, changed or not.
void QueueActions::retry_selected()
{
    std::vector<int> ids;
    for (const QString& key : m_view.selected_keys())
        ids.push_back(key.toInt());
    const int count = m_queue.retry_ids(ids);
    for (const int id : ids) {
        if (const QueueItemPtr item = m_queue.find(id))
            m_view.update_row(item);
    }
    // With nothing reset, the log stays quiet.
    if (count > 0)
        m_log(QStringLiteral("🔁 %1 failed item(s) marked as pending.").arg(count));
}

void QueueActions::open_selected_source_folder()
{
    const QString source = first_selected_paths().first;
    // The containing folder is opened, not the file: "/videos/a/clip.mp4" opens "/videos/a".
    // fromLocalFile keeps characters such as "#" in a name from being read as URL syntax.
    if (!source.isEmpty())
        m_open_folder(QUrl::fromLocalFile(QFileInfo(source).absolutePath()));
}

void QueueActions::open_selected_output_folder()
{
    const QString output = first_selected_paths().second;
    // An item without an output path opens nothing; the shortcut-free command is normally greyed
    // by then.
    if (!output.isEmpty())
        m_open_folder(QUrl::fromLocalFile(QFileInfo(output).absolutePath()));
}

} // namespace kestu::ui
