#pragma once

#include <QBrush>
#include <QHash>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <optional>

#include "queue/folder_add.h"
#include "queue/folder_walk.h"
#include "queue/queue.h"
#include "report/details.h"

class QDialog;
class QLabel;
class QLayout;
class QVBoxLayout;
class QPushButton;
class QUrl;

namespace kestu {
class Dialogs;
class ItemDetails;
class QueueAdds;
} // namespace kestu

namespace kestu::ui {
class ValueComboBox;

// A spin box whose step arrows show in the flat themed look, which gives the
// step buttons a plain face.
class FlatSpinBox : public QSpinBox {
public:
    // Wide enough for this many digits, whatever its range.
    explicit FlatSpinBox(int digits, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_digits;
};

// The Max retries box: arrows step within 0..10, while typed text is taken as
// the queue settings read it (decimals lose their fraction, numbers outside
// 0..10 count). Text that is no number at all keeps the last valid value.
class RetriesSpinBox : public FlatSpinBox {
public:
    explicit RetriesSpinBox(QWidget* parent = nullptr);
    void stepBy(int steps) override;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    StepEnabled stepEnabled() const override;
};

// Colours of the three row tags, set by the theme.
struct RowTagColors {
    QString even_bg, even_fg, odd_bg, odd_fg, retry_bg, retry_fg;
    // Within the retry mark: failed items, and items done after a retry.
    QString failed_bg, failed_fg, retried_bg, retried_fg;
};

// The detail window used on Windows: modal, 900 by 600, a read-only text area.
QDialog* create_details_window(QWidget* parent, const QString& title, const QString& text,
                               const QString& bg, const QString& fg);

// What the queue view works with.
struct QueueViewParts {
    QueueManager& queue;
    const EncodeSettings& settings;
    QueueAdds& adds;
    ItemDetails& details;
    // The window's dialogs at the moment of asking.
    std::function<Dialogs&()> dialogs;
    std::function<void(const QString&)> log;
    std::function<void(const QString&)> debug;
    Platform platform = CURRENT_PLATFORM;
    // What Start Queue does.
    std::function<void()> start;
};

// The "Queue" tab: the list of queue items and the queue commands. Files and
// folders dropped on it are added like those of the two add commands.
class QueueView : public QWidget, public AddListener {
public:
    explicit QueueView(QueueViewParts parts, QWidget* parent = nullptr);

    QTreeWidget* queue_list() const { return m_tree; }
    QSpinBox* retries_box() const { return m_retries; }
    // Threads an encode may use; 0: every processor the program may use.
    QSpinBox* threads_box() const { return m_threads; }
    ValueComboBox* jobs_box() const { return m_jobs; }
    QPushButton* button(const QString& text) const;

    // ---- view operations
    void insert_row(const QueueItemPtr& item);
    // Rows for several new items at the end, in one insertion.
    void insert_rows(const std::vector<QueueItemPtr>& items);
    void update_row(const QueueItemPtr& item);
    void refresh_all_rows();
    void apply_row_tags(const QString& key, const QueueItem& item);
    // The row of a key, or nullptr.
    QTreeWidgetItem* row(const QString& key) const;
    QStringList row_tags(const QString& key) const;
    // Keys of the selected rows, in list order.
    QStringList selected_keys() const;
    // Sets the tag colours, then re-tags every row from its position.
    void set_tag_colors(const RowTagColors& colors);

    // ---- commands
    void queue_add_files();
    void queue_add_folder();
    void queue_remove_selected();
    void queue_move_up();
    void queue_move_down();
    void queue_set_dest_selected();
    void queue_retry_failed();
    void queue_clear();
    void queue_sync_plan_selected();
    void on_queue_select();
    // Local files and folders in the order dropped; anything else is ignored.
    void add_dropped(const QList<QUrl>& urls);

    // The "Adding… n / N" line with its Cancel button, shown while an add runs.
    QLabel* adding_label() const { return m_adding_label; }
    QPushButton* cancel_add_button() const { return m_cancel_add; }

    // AddListener
    void items_added(const std::vector<QueueItemPtr>& items) override;
    void add_progress(int added, int total) override;
    void adds_idle() override;
    void show_queue_details_popup(const QString& base_id);

    // Background and text colour of the details window.
    void set_details_colors(std::function<std::pair<QString, QString>()> colors)
    {
        m_details_colors = std::move(colors);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The parts of the tab, top to bottom: the list, the line of a running
    // add, the two rows of commands, the numbers a run reads.
    QTreeWidget* build_list();
    QWidget* build_adding_bar();
    void add_command_rows(QVBoxLayout* layout);
    QLayout* build_run_numbers();
    void start_add(const QStringList& paths, bool from_folder);
    QTreeWidgetItem* make_row(const QueueItem& item, int position);
    void fill_row(QTreeWidgetItem* row, const QueueItem& item);
    void set_tags(QTreeWidgetItem* row, int position, const QueueItem& item);
    void color_row(QTreeWidgetItem* row);
    std::vector<int> selected_ids() const;
    // Selects the rows of these ids again after a rebuild, the first of them
    // current, so that a repeated move goes on with the same items.
    void reselect(const std::vector<int>& ids);

    QueueViewParts m_parts;
    QTreeWidget* m_tree = nullptr;
    RetriesSpinBox* m_retries = nullptr;
    FlatSpinBox* m_threads = nullptr;
    ValueComboBox* m_jobs = nullptr;
    QWidget* m_adding_bar = nullptr;
    QLabel* m_adding_label = nullptr;
    QPushButton* m_cancel_add = nullptr;
    QHash<QString, QTreeWidgetItem*> m_rows;
    std::optional<RowTagColors> m_tag_colors;
    // One brush per colour, shared by every row's cells: a brush made per
    // cell costs its own allocation, some 8 MB on a queue of 10,000 rows.
    QHash<QString, QBrush> m_brushes;
    // New items' destination; no control sets it.
    QString m_dest_folder;
    std::function<std::pair<QString, QString>()> m_details_colors;
};

} // namespace kestu::ui
