/*
 * Shows the encode queue as a list of six columns and turns buttons, drops and double clicks into
 * changes of the queue. The queue manager holds the items; a row holds text drawn from a snapshot
 * of its item, and m_rows finds that row by the item's id written as text. Adds go through
 * start_add to the adder, which answers through items_added, add_progress and adds_idle. The other
 * commands change the queue first and then rewrite, remove or rebuild rows to match. m_rows holds
 * plain pointers, so a row that is deleted must leave the map in the same step.
 */
#include "ui/queue_view.h"

#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStyleOptionSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <set>

#include "app/item_details.h"
#include "app/queue_adds.h"
#include "base/dialogs.h"
#include "report/details.h"
#include "ui/bindings.h"
#include "ui/details_text_view.h"
#include "ui/flow_layout.h"

namespace kestu::ui {

namespace {
// The three roles are stored on column 0: the item id as decimal text, the list of tags, and the
// ItemStatus as an int. With them a row can be found, identified and recoloured without asking the
// queue.
constexpr int KEY_ROLE = Qt::UserRole;
constexpr int TAGS_ROLE = Qt::UserRole + 1;
constexpr int STATUS_ROLE = Qt::UserRole + 2;
// The header labels and widths in build_list and the headings in fill_row follow this count and
// the same column order; a new column has to be added in all of them.
constexpr int COLUMN_COUNT = 6;
// Enters only the height that QueueTree asks for; it does not set the height of the rows
// themselves.
constexpr int ROW_HEIGHT = 24;

// A row carries one stripe tag, even or odd, and the retry tag may follow it.
const QString EVEN_ROW = QStringLiteral("evenrow");
const QString ODD_ROW = QStringLiteral("oddrow");
const QString RETRY = QStringLiteral("retry");
// Above this many rows, a removal takes all rows out and puts the kept ones
// back in one step, instead of one model change per row.
constexpr qsizetype BULK_REMOVAL = 64;

// A backslash separates folders only on Windows; elsewhere it is an ordinary character of a file
// name and must not split it.
bool is_separator(QChar ch)
{
    return ch == u'/' || (IS_WINDOWS && ch == u'\\');
}

// Last path component and everything before it, split as the path is written.
std::pair<QString, QString> split_path(const QString& path)
{
    // For "/a/b.mp4" the cut stops at 3, giving head "/a/" and tail "b.mp4"; the head then loses
    // its trailing separator and becomes "/a". For "/b.mp4" the head is "/" alone and stays so. A
    // path without a separator gives an empty head and the whole path as tail.
    qsizetype cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1]))
        --cut;
    QString head = path.left(cut);
    const QString tail = path.mid(cut);
    // Trailing separators go, unless the head is nothing but separators (the root).
    qsizetype end = head.size();
    while (end > 0 && is_separator(head[end - 1]))
        --end;
    if (end > 0)
        head.truncate(end);
    return {head, tail};
}

// Natural height of ten rows; grows with the tab.
class QueueTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // With the widths set in build_list the width is 240 + 220 + 110 = 570 pixels plus the frame,
    // and the height is the header, 240 pixels for the rows and the frame.
    QSize sizeHint() const override
    {
        // The columns are wider than this together; the list scrolls sideways
        // rather than making the whole window that wide.
        const int width = columnWidth(0) + columnWidth(1) + columnWidth(2);
        const int height = header()->sizeHint().height() + 10 * ROW_HEIGHT + 2 * frameWidth();
        return {width + 2 * frameWidth(), height};
    }
};

} // namespace

// ------------------------------------------------------------ RetriesSpinBox

FlatSpinBox::FlatSpinBox(int digits, QWidget* parent) : QSpinBox(parent), m_digits(digits) {}

// Takes the width from m_digits zeros plus 8 pixels instead of from the range. QSpinBox measures
// its smallest and largest values, which would make the retries box wide enough for ten-digit
// numbers.
QSize FlatSpinBox::sizeHint() const
{
    // The font and style sheet must be applied before the text is measured, or the width would
    // come from the wrong font.
    ensurePolished();
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize text(fontMetrics().horizontalAdvance(QString(m_digits, u'0')) + 8,
                     QSpinBox::sizeHint().height());
    // The style adds the room for the frame and the step buttons around the text.
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, text, this);
}

RetriesSpinBox::RetriesSpinBox(QWidget* parent) : FlatSpinBox(3, parent)
{
    // Typed numbers count even outside 0..10; the arrows keep within it.
    setRange(INT_MIN / 2, INT_MAX / 2);
    setValue(2);
}

// The sum is made in long long so that it cannot overflow, then brought into 0..10. From a typed
// 25, one step down gives 24 and lands on 10; from -3, one step up gives -2 and lands on 0.
void RetriesSpinBox::stepBy(int steps)
{
    const long long next = static_cast<long long>(value()) + steps;
    setValue(static_cast<int>(std::clamp<long long>(next, 0, 10)));
    // Leaves the number selected, so that the next typed digit replaces it.
    selectAll();
}

// Judged by 0..10 and not by the wide range of the box: 2 allows both arrows, 10 and a typed 25
// only the lower one, 0 and a typed -3 only the upper one.
QAbstractSpinBox::StepEnabled RetriesSpinBox::stepEnabled() const
{
    StepEnabled enabled = StepNone;
    if (value() < 10)
        enabled |= StepUpEnabled;
    if (value() > 0)
        enabled |= StepDownEnabled;
    return enabled;
}

void FlatSpinBox::paintEvent(QPaintEvent* event)
{
    // The base class paints first; painted afterwards, it would cover the arrows.
    QSpinBox::paintEvent(event);
    // The themed look gives the step buttons a flat face; their arrows are
    // drawn here in the text colour.
    QStyleOptionSpinBox option;
    // The option has to describe this box as it is now, because the style works out the two button
    // rectangles from it.
    initStyleOption(&option);
    QPainter painter(this);
    const QColor colour = palette().color(QPalette::Text);
    draw_arrow(painter,
               style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this),
               colour, true);
    draw_arrow(painter,
               style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, this),
               colour, false);
}

// Replaces the base check, which goes by the range. Intermediate matters here: QSpinBox refuses a
// keystroke whose result is Invalid, so a half-typed number could not be entered at all.
QValidator::State RetriesSpinBox::validate(QString& input, int&) const
{
    // Anything may be typed; what is no number is left unaccepted, and the
    // box falls back to its last valid value when editing ends.
    return parse_max_retries_text(input) ? QValidator::Acceptable : QValidator::Intermediate;
}

// Text that is no number yields the current value, so an unfinished entry changes nothing. A
// number beyond the range is brought to its nearest end.
int RetriesSpinBox::valueFromText(const QString& text) const
{
    const std::optional<int> number = parse_max_retries_text(text);
    if (!number)
        return value();
    return std::clamp(*number, minimum(), maximum());
}

// ----------------------------------------------------------- details window

QDialog* create_details_window(QWidget* parent, const QString& title, const QString& text,
                               const QString& bg, const QString& fg)
{
    // The dialog is returned without being shown. The parent owns it in Qt's way, so unless the
    // caller has it deleted on closing, it lives as long as the parent does.
    auto* window = new QDialog(parent);
    window->setWindowTitle(title);
    window->setModal(true);
    window->resize(900, 600);
    window->setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(bg));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    QPlainTextEdit* area = create_details_text_area(window, text);
    // Both colours are pasted into style sheets, so they must be written in a form that Qt style
    // sheets accept, such as #1e1e1e.
    area->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; }").arg(bg, fg));
    layout->addWidget(area);
    return window;
}

// ------------------------------------------------------------------ QueueView

QueueView::QueueView(QueueViewParts parts, QWidget* parent)
    : QWidget(parent), m_parts(std::move(parts))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(build_list(), 1);
    layout->addWidget(build_adding_bar());
    setAcceptDrops(true);
    // The listener is set only after the list and the adding bar are built, because its callbacks
    // write to their widgets without checking for null.
    m_parts.adds.adder().set_listener(this);
    add_command_rows(layout);
    layout->addLayout(build_run_numbers());
}

QTreeWidget* QueueView::build_list()
{
    m_tree = new QueueTree(this);
    m_tree->setObjectName(QStringLiteral("queue_list"));
    m_tree->setColumnCount(COLUMN_COUNT);
    m_tree->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Folder"),
                             QStringLiteral("Status"), QStringLiteral("Attempts"),
                             QStringLiteral("Dest Folder"), QStringLiteral("Output Path")});
    // Status fits "running 100%".
    const int widths[COLUMN_COUNT] = {240, 220, 110, 80, 240, 240};
    for (int column = 0; column < COLUMN_COUNT; ++column)
        m_tree->setColumnWidth(column, widths[column]);
    // The columns keep their own widths, 1130 pixels together at first, and a narrower list
    // scrolls sideways.
    m_tree->header()->setStretchLastSection(false);
    m_tree->setRootIsDecorated(false);
    // Qt then measures one row and takes its height for the others, which keeps long lists quick;
    // it holds only while all rows are equally high.
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { on_queue_select(); });
    return m_tree;
}

// The bar starts hidden. add_progress shows it and adds_idle hides it again, so it takes no room
// while nothing is being added.
QWidget* QueueView::build_adding_bar()
{
    m_adding_bar = new QWidget(this);
    auto* adding = new QHBoxLayout(m_adding_bar);
    adding->setContentsMargins(0, 0, 0, 0);
    m_adding_label = new QLabel(m_adding_bar);
    m_adding_label->setObjectName(QStringLiteral("adding_label"));
    m_cancel_add = new QPushButton(QStringLiteral("Cancel"), m_adding_bar);
    m_cancel_add->setObjectName(QStringLiteral("cancel_add"));
    connect(m_cancel_add, &QPushButton::clicked, this, [this] {
        // One press is enough: the button stays disabled until add_progress reports an unknown
        // total or adds_idle ends the work.
        m_cancel_add->setEnabled(false);
        m_parts.adds.adder().cancel();
    });
    adding->addWidget(m_adding_label);
    adding->addWidget(m_cancel_add);
    adding->addStretch(1);
    m_adding_bar->hide();
    return m_adding_bar;
}

void QueueView::add_command_rows(QVBoxLayout* layout)
{
    // The buttons become children of the view, which is how button() finds them later. Taking the
    // view as context ends the connection when the view goes.
    auto add_button = [this](QLayout* row, const QString& text, auto handler) {
        auto* button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, handler);
        row->addWidget(button);
    };

    // The rows wrap where the tab is narrow: the queue gives up width before
    // the settings beside it do.
    auto* first = new FlowLayout;
    add_button(first, QStringLiteral("Add Files…"), [this] { queue_add_files(); });
    add_button(first, QStringLiteral("Add Folder…"), [this] { queue_add_folder(); });
    add_button(first, QStringLiteral("Remove"), [this] { queue_remove_selected(); });
    add_button(first, QStringLiteral("Move Up"), [this] { queue_move_up(); });
    add_button(first, QStringLiteral("Move Down"), [this] { queue_move_down(); });
    add_button(first, QStringLiteral("Set Dest…"), [this] { queue_set_dest_selected(); });
    layout->addLayout(first);

    // Clear Queue stands apart at the far end, away from Start Queue.
    auto* second = new FlowLayout;
    second->set_last_at_right(true);
    add_button(second, QStringLiteral("Start Queue"), [this] { m_parts.start(); });
    add_button(second, QStringLiteral("Retry Failed"), [this] { queue_retry_failed(); });
    add_button(second, QStringLiteral("Sync Plan from UI"), [this] { queue_sync_plan_selected(); });
    add_button(second, QStringLiteral("Clear Queue"), [this] { queue_clear(); });
    layout->addLayout(second);
}

QLayout* QueueView::build_run_numbers()
{
    // The two numbers a run reads, each caption with its box on one line.
    auto* third = new FlowLayout;
    auto* retries = new QWidget(this);
    auto* retries_row = new QHBoxLayout(retries);
    // The right margin of 16 pixels parts this pair from the next one in the flow; the last pair
    // needs none.
    retries_row->setContentsMargins(0, 0, 16, 0);
    retries_row->addWidget(new QLabel(QStringLiteral("Max retries:"), retries));
    m_retries = new RetriesSpinBox(retries);
    m_retries->setObjectName(QStringLiteral("max_retries"));
    m_retries->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    retries_row->addWidget(m_retries);
    third->addWidget(retries);
    auto* threads = new QWidget(this);
    auto* threads_row = new QHBoxLayout(threads);
    threads_row->setContentsMargins(0, 0, 16, 0);
    threads_row->addWidget(new QLabel(QStringLiteral("Threads (0 = all):"), threads));
    // Three digits hold the largest value allowed below, 256.
    m_threads = new FlatSpinBox(3, threads);
    m_threads->setObjectName(QStringLiteral("threads"));
    m_threads->setRange(0, 256);
    m_threads->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_threads->setToolTip(QStringLiteral("How many processor threads each encode may use; 0 "
                                         "uses every processor this program may run on."));
    threads_row->addWidget(m_threads);
    third->addWidget(threads);
    auto* jobs = new QWidget(this);
    auto* jobs_row = new QHBoxLayout(jobs);
    jobs_row->setContentsMargins(0, 0, 0, 0);
    auto* jobs_label = new QLabel(QStringLiteral("Encodes at once:"), jobs);
    jobs_row->addWidget(jobs_label);
    m_jobs = new ValueComboBox(jobs);
    m_jobs->setObjectName(QStringLiteral("jobs"));
    m_jobs->addItems(options::jobs());
    m_jobs->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_jobs->setToolTip(QStringLiteral("How many items are encoded at the same time, sharing "
                                      "the threads; Auto runs several short sources at once "
                                      "and long ones one at a time."));
    // Ties the caption to the box, so that a screen reader can name the box by it.
    jobs_label->setBuddy(m_jobs);
    jobs_row->addWidget(m_jobs);
    third->addWidget(jobs);
    return third;
}

// Looks the button up by its exact caption, including the "…" where there is one, and returns null
// if none matches. Changing a caption therefore changes what callers must ask for.
QPushButton* QueueView::button(const QString& text) const
{
    for (QPushButton* candidate : findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// ---- view operations

void QueueView::fill_row(QTreeWidgetItem* row, const QueueItem& item)
{
    const auto [folder, file] = split_path(item.src_path);
    // A running item says how far its encode has come.
    const QString status =
        item.status == ItemStatus::Running && item.progress
            ? QStringLiteral("%1 %2%").arg(status_text(item.status)).arg(*item.progress)
            : status_text(item.status);
    row->setText(0, file);
    row->setText(1, folder);
    row->setText(2, status);
    row->setText(3, QString::number(item.attempts));
    row->setText(4, item.dest_folder);
    // An item without an output path shows an empty cell.
    row->setText(5, item.output_path.value_or(QString()));
    row->setTextAlignment(2, Qt::AlignCenter);
    row->setTextAlignment(3, Qt::AlignCenter);
    // color_row reads this status, so fill_row must run before set_tags; the other way round the
    // row would be coloured by its former status.
    row->setData(0, STATUS_ROLE, static_cast<int>(item.status));
    // A screen reader on the row's first cell hears where the item stands,
    // not only its name; each other cell says which column it is.
    row->setData(0, Qt::AccessibleTextRole,
                 QStringLiteral("%1, %2, %3 attempt(s)").arg(file, status).arg(item.attempts));
    static const char* const headings[] = {"File",     "Folder",      "Status",
                                           "Attempts", "Dest Folder", "Output Path"};
    // Starts at 1 because column 0 has just been given its fuller text.
    for (int column = 1; column < COLUMN_COUNT; ++column)
        row->setData(
            column, Qt::AccessibleTextRole,
            QStringLiteral("%1: %2").arg(QString::fromLatin1(headings[column]), row->text(column)));
}

// The position decides the stripe and the item decides the retry mark. An item at position 3 with
// two attempts gets "oddrow" and "retry"; one that failed on its first attempt gets the mark too.
void QueueView::set_tags(QTreeWidgetItem* row, int position, const QueueItem& item)
{
    QStringList tags{position % 2 == 0 ? EVEN_ROW : ODD_ROW};
    if (item.attempts > 1 || item.status == ItemStatus::Failed)
        tags << RETRY;
    row->setData(0, TAGS_ROLE, tags);
    color_row(row);
}

// Works from the tags and the status stored on the row alone, which lets set_tag_colors recolour
// the list without the queue's items.
void QueueView::color_row(QTreeWidgetItem* row)
{
    if (!m_tag_colors)
        return; // plain list colours until a theme sets the tag colours
    const QStringList tags = row->data(0, TAGS_ROLE).toStringList();
    const RowTagColors& c = *m_tag_colors;
    // A retry row shows its retry colour over the stripe, so it stands out:
    // red when it failed, blue once done after all, amber while retried.
    const auto status = static_cast<ItemStatus>(row->data(0, STATUS_ROLE).toInt());
    QString bg = c.even_bg, fg = c.even_fg;
    // The order of the cases matters: retry cases come before the stripe. With an empty failed_bg
    // a failed row passes on to the general retry colour, and so does a done row with an empty
    // retried_bg.
    if (tags.contains(RETRY) && status == ItemStatus::Failed && !c.failed_bg.isEmpty()) {
        bg = c.failed_bg;
        fg = c.failed_fg;
    } else if (tags.contains(RETRY) && status == ItemStatus::Done && !c.retried_bg.isEmpty()) {
        bg = c.retried_bg;
        fg = c.retried_fg;
    } else if (tags.contains(RETRY)) {
        bg = c.retry_bg;
        fg = c.retry_fg;
    } else if (tags.contains(ODD_ROW)) {
        bg = c.odd_bg;
        fg = c.odd_fg;
    }
    // Brushes are kept by colour text, so thousands of rows share a few of them instead of parsing
    // the colour again for each row.
    const auto brush = [this](const QString& color) {
        auto found = m_brushes.constFind(color);
        if (found == m_brushes.constEnd())
            found = m_brushes.insert(color, QBrush(QColor(color)));
        return *found;
    };
    const QBrush background = brush(bg);
    const QBrush foreground = brush(fg);
    // A tree item keeps its colours per column, so one call would paint a single cell.
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        row->setBackground(column, background);
        row->setForeground(column, foreground);
    }
}

// The row is complete but belongs to no list yet: the caller must add it to the tree and to
// m_rows. `position` is the place it will take there, since the stripe is worked out from it.
QTreeWidgetItem* QueueView::make_row(const QueueItem& item, int position)
{
    auto* row = new QTreeWidgetItem;
    row->setData(0, KEY_ROLE, QString::number(item.id));
    fill_row(row, item);
    set_tags(row, position, item);
    return row;
}

void QueueView::insert_row(const QueueItemPtr& item)
{
    insert_rows({item});
}

void QueueView::insert_rows(const std::vector<QueueItemPtr>& items)
{
    // Rows are filled before they join the list, then join it together: one
    // model change for the lot instead of several per row.
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(items.size()));
    // Counting goes on from the rows already there: with three in the list, the first new row gets
    // position 3 and the odd stripe.
    int position = m_tree->topLevelItemCount();
    for (const QueueItemPtr& item : items) {
        // Text, tags and key are all taken from this one snapshot, so they agree with each other
        // even if the item changes meanwhile.
        const QueueItem data = m_parts.queue.snapshot(item);
        QTreeWidgetItem* row = make_row(data, position++);
        m_rows.insert(QString::number(data.id), row);
        rows << row;
    }
    m_tree->addTopLevelItems(rows);
}

// A null item, or one that has no row, is passed over; callers need not check first.
void QueueView::update_row(const QueueItemPtr& item)
{
    if (!item)
        return;
    const QueueItem data = m_parts.queue.snapshot(item);
    const QString key = QString::number(data.id);
    QTreeWidgetItem* existing = row(key);
    if (!existing)
        return;
    fill_row(existing, data);
    apply_row_tags(key, data);
}

// clear() deletes the rows, so the map must be emptied with it or it would point at freed rows.
// The selection is lost as well; commands that want to keep it read the ids beforehand and call
// reselect afterwards.
void QueueView::refresh_all_rows()
{
    m_tree->clear();
    m_rows.clear();
    insert_rows(m_parts.queue.items());
}

void QueueView::apply_row_tags(const QString& key, const QueueItem& item)
{
    QTreeWidgetItem* existing = row(key);
    if (!existing)
        return;
    // Finding the position searches the list, which is fine for a single row; queue_retry_failed
    // goes by position instead.
    set_tags(existing, m_tree->indexOfTopLevelItem(existing), item);
}

QTreeWidgetItem* QueueView::row(const QString& key) const
{
    return m_rows.value(key, nullptr);
}

QStringList QueueView::row_tags(const QString& key) const
{
    QTreeWidgetItem* existing = row(key);
    return existing ? existing->data(0, TAGS_ROLE).toStringList() : QStringList();
}

// Gives the keys in list order from top to bottom, each once, whatever the order of selecting.
// Rows 4 and then 1 picked with Ctrl come back as 1, 4.
QStringList QueueView::selected_keys() const
{
    // Read from the selection's ranges: asking row by row, or for the
    // selected rows (which checks every range for every row), is slow once
    // thousands of separate rows are selected.
    const int count = m_tree->topLevelItemCount();
    // One mark per row: overlapping ranges, or several ranges in one row, still give its key once.
    std::vector<char> marked(static_cast<std::size_t>(count), 0);
    for (const QItemSelectionRange& range : m_tree->selectionModel()->selection()) {
        if (range.parent().isValid())
            continue;
        // The bounds keep a range from marking outside the vector.
        for (int row = std::max(range.top(), 0); row <= range.bottom() && row < count; ++row)
            marked[static_cast<std::size_t>(row)] = 1;
    }
    QStringList keys;
    for (int row = 0; row < count; ++row) {
        if (marked[static_cast<std::size_t>(row)])
            keys << m_tree->topLevelItem(row)->data(0, KEY_ROLE).toString();
    }
    return keys;
}

// The same rows in the same order as selected_keys, as the numbers the queue works with.
std::vector<int> QueueView::selected_ids() const
{
    std::vector<int> ids;
    for (const QString& key : selected_keys())
        ids.push_back(key.toInt());
    return ids;
}

void QueueView::set_tag_colors(const RowTagColors& colors)
{
    m_tag_colors = colors;
    // Old brushes would still be right for their colours; emptying the cache drops those the new
    // theme does not use.
    m_brushes.clear();
    // Re-tagged from the current positions; a retry mark stays where it was.
    for (int index = 0; index < m_tree->topLevelItemCount(); ++index) {
        // Stripes can be out of turn after a removal, and this puts them right. The retry mark is
        // read from the old tags because no queue item is at hand here.
        QTreeWidgetItem* existing = m_tree->topLevelItem(index);
        QStringList tags{index % 2 == 0 ? EVEN_ROW : ODD_ROW};
        if (existing->data(0, TAGS_ROLE).toStringList().contains(RETRY))
            tags << RETRY;
        existing->setData(0, TAGS_ROLE, tags);
        color_row(existing);
    }
}

// ---- commands

void QueueView::start_add(const QStringList& paths, bool from_folder)
{
    // Skip words, destination and plan are read now, when the add begins, and travel with the
    // request; it is then moved into the adder and must not be used here afterwards.
    const EncodeSettings& settings = m_parts.settings;
    AddRequest request;
    request.paths = paths;
    request.words = {split_skip_words(settings.skip_folder_words.get()),
                     split_skip_words(settings.skip_file_words.get())};
    request.from_folder = from_folder;
    request.dest_folder = m_dest_folder;
    request.plan = settings.snapshot_plan();
    m_parts.adds.adder().add(std::move(request));
}

void QueueView::queue_add_files()
{
    const QStringList paths =
        m_parts.dialogs().open_files(QStringLiteral("Select videos"), video_file_filters());
    // An empty choice starts no add.
    if (!paths.isEmpty())
        start_add(paths, false);
}

void QueueView::queue_add_folder()
{
    const QString root =
        m_parts.dialogs().choose_folder(QStringLiteral("Select folder containing videos"));
    if (!root.isEmpty())
        start_add({root}, true);
}

// Files and folders dropped together make a single request. Two files and one folder give three
// paths with from_folder true; addresses that are not local are left out.
void QueueView::add_dropped(const QList<QUrl>& urls)
{
    QStringList paths;
    bool any_folder = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        // Tidies the path, so that "/a/b/" becomes "/a/b".
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (path.isEmpty())
            continue;
        any_folder = any_folder || QFileInfo(path).isDir();
        paths << path;
    }
    if (!paths.isEmpty())
        start_add(paths, any_folder);
}

namespace {
// One local address is enough to accept a drag; add_dropped sorts out the rest.
bool has_local_files(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}
} // namespace

// Qt sends the move and drop events only if the enter event was accepted.
void QueueView::dragEnterEvent(QDragEnterEvent* event)
{
    if (has_local_files(event->mimeData()))
        event->acceptProposedAction();
}

void QueueView::dragMoveEvent(QDragMoveEvent* event)
{
    if (has_local_files(event->mimeData()))
        event->acceptProposedAction();
}

void QueueView::dropEvent(QDropEvent* event)
{
    if (!has_local_files(event->mimeData()))
        return;
    event->acceptProposedAction();
    add_dropped(event->mimeData()->urls());
}

// Like the two callbacks after it, this writes to widgets and so must be called on the GUI thread.
// The new rows go to the end of the list.
void QueueView::items_added(const std::vector<QueueItemPtr>& items)
{
    insert_rows(items);
}

// A negative total means that the number is not known yet: the label shows no figures and Cancel
// is enabled. With 3 and 10 it reads "Adding… 3 / 10", and Cancel is left alone, so a pressed one
// stays disabled while later reports come in.
void QueueView::add_progress(int added, int total)
{
    if (total < 0) {
        m_adding_label->setText(QStringLiteral("Adding…"));
        m_cancel_add->setEnabled(true);
    } else {
        m_adding_label->setText(QStringLiteral("Adding… %1 / %2").arg(added).arg(total));
    }
    m_adding_bar->show();
}

void QueueView::adds_idle()
{
    m_adding_bar->hide();
    // Made ready here for the next add, since Cancel may have been pressed during this one.
    m_cancel_add->setEnabled(true);
}

void QueueView::queue_remove_selected()
{
    const QStringList keys = selected_keys();
    if (keys.isEmpty())
        return;
    // The ids are read while the rows still stand; once rows are deleted the selection no longer
    // tells them.
    m_parts.queue.remove_ids(selected_ids());
    // Only the selected rows go; the others keep their tags until a rebuild.
    if (keys.size() <= BULK_REMOVAL) {
        // Deleting a tree item also takes it out of its list, and take() removes its entry from
        // the map in the same step.
        for (const QString& key : keys)
            delete m_rows.take(key);
        return;
    }
    QSet<QTreeWidgetItem*> doomed;
    for (const QString& key : keys)
        doomed.insert(m_rows.take(key));
    // The kept rows are the same objects, put back in their old order, so their entries in m_rows
    // stay valid.
    QList<QTreeWidgetItem*> kept;
    for (QTreeWidgetItem* existing : m_tree->invisibleRootItem()->takeChildren()) {
        if (doomed.contains(existing))
            delete existing;
        else
            kept << existing;
    }
    m_tree->addTopLevelItems(kept);
}

void QueueView::queue_move_up()
{
    // The ids are read before the rebuild, which deletes the selected rows. reselect then finds
    // the same items at their new places.
    const std::vector<int> ids = selected_ids();
    if (ids.empty())
        return;
    m_parts.queue.move_up(ids);
    refresh_all_rows();
    reselect(ids);
}

void QueueView::queue_move_down()
{
    const std::vector<int> ids = selected_ids();
    if (ids.empty())
        return;
    m_parts.queue.move_down(ids);
    refresh_all_rows();
    reselect(ids);
}

// Ids that have no row are skipped. `first` becomes the topmost of the selected rows, whatever the
// order of the ids.
void QueueView::reselect(const std::vector<int>& ids)
{
    QItemSelection selection;
    QTreeWidgetItem* first = nullptr;
    int first_position = INT_MAX;
    for (const int id : ids) {
        QTreeWidgetItem* existing = row(QString::number(id));
        if (!existing)
            continue;
        const int position = m_tree->indexOfTopLevelItem(existing);
        const QModelIndex index = m_tree->model()->index(position, 0);
        // One cell per row is enough, because the Rows flag below widens it to the whole row.
        selection.select(index, index);
        if (position < first_position) {
            first_position = position;
            first = existing;
        }
    }
    if (first)
        m_tree->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
    // The whole selection is set in one change. The current row was set with NoUpdate just before,
    // so that it moves the keyboard position without touching the selection.
    m_tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect
                                                    | QItemSelectionModel::Rows);
    if (first)
        m_tree->scrollToItem(first);
}

void QueueView::queue_set_dest_selected()
{
    const QStringList keys = selected_keys();
    if (keys.isEmpty()) {
        m_parts.log(QStringLiteral("⚠️ Select item(s) first."));
        return;
    }
    const QString folder =
        m_parts.dialogs().choose_folder(QStringLiteral("Choose destination folder for selected"));
    // Without a folder the command ends before any item is changed.
    if (folder.isEmpty())
        return;
    const std::set<QString> distinct(keys.begin(), keys.end());
    for (const QString& key : distinct) {
        // The keys were read before the dialog opened, so an item may have left the queue since.
        QueueItemPtr item = m_parts.queue.find(key.toInt());
        if (!item)
            continue;
        m_parts.queue.with_item(item, [&](QueueItem& data) { data.dest_folder = folder; });
        // Comes after the change, because update_row draws the row from a fresh snapshot.
        update_row(item);
    }
    m_parts.log(QStringLiteral("📁 Updated destination for %1 item(s).").arg(distinct.size()));
}

void QueueView::queue_retry_failed()
{
    m_parts.queue.retry_failed();
    // Every row rewritten as update_row would, walking the rows by
    // position instead of looking each one's position up.
    QHash<QString, QueueItemPtr> by_key;
    // Built once, so that each row below finds its item without a search through the queue.
    for (const QueueItemPtr& item : m_parts.queue.items())
        by_key.insert(QString::number(item->id), item);
    for (int position = 0; position < m_tree->topLevelItemCount(); ++position) {
        QTreeWidgetItem* existing = m_tree->topLevelItem(position);
        const QueueItemPtr item = by_key.value(existing->data(0, KEY_ROLE).toString());
        if (!item)
            continue;
        const QueueItem data = m_parts.queue.snapshot(item);
        fill_row(existing, data);
        set_tags(existing, position, data);
    }
    m_parts.log(QStringLiteral("🔁 Failed items marked as pending."));
}

// Asks only if something is still pending: with 5 items, 2 of them pending, the question names
// both numbers, while a queue of finished and failed items is cleared at once.
void QueueView::queue_clear()
{
    const std::vector<QueueItem> items = m_parts.queue.snapshot_all();
    const auto pending = std::count_if(items.begin(), items.end(), [](const QueueItem& item) {
        return item.status == ItemStatus::Pending;
    });
    // Work not yet done is not thrown away on a slip of the mouse.
    if (pending > 0
        && !m_parts.dialogs().ask_yes_no(
            QStringLiteral("Clear Queue"),
            QStringLiteral("Remove all %1 item(s) from the queue? %2 of them have not been "
                           "encoded yet.")
                .arg(items.size())
                .arg(pending)))
        return;
    // An add still under way would fill the cleared list again.
    if (m_parts.adds.adding())
        m_parts.adds.adder().cancel();
    // The item being encoded stays in sight until its encode ends. The queue
    // is read again: an add may have brought items while the question was open.
    const std::vector<QueueItem> now = m_parts.queue.snapshot_all();
    // Gathers all but the running items. With 4 items and one running, 3 ids are removed one by
    // one from the queue; with none running the counts are equal and the queue is cleared whole.
    std::vector<int> doomed;
    for (const QueueItem& item : now) {
        if (item.status != ItemStatus::Running)
            doomed.push_back(item.id);
    }
    if (doomed.size() == now.size())
        m_parts.queue.clear();
    else
        m_parts.queue.remove_ids(doomed);
    // Builds the list again from what the queue still holds, which brings a running item back into
    // view.
    refresh_all_rows();
    m_parts.log(QStringLiteral("🧼 Queue cleared."));
}

void QueueView::queue_sync_plan_selected()
{
    // Read once before the loop, so that all selected items get the same plan even if the settings
    // change meanwhile.
    const EncodePlan plan = m_parts.settings.snapshot_plan();
    int synced = 0;
    for (const QString& key : selected_keys()) {
        QueueItemPtr item = m_parts.queue.find(key.toInt());
        if (!item)
            continue;
        m_parts.queue.with_item(item, [&](QueueItem& data) { data.plan_info = plan; });
        update_row(item);
        // Counts the items that were found, so the log may name fewer than were selected, or 0 for
        // an empty selection.
        ++synced;
    }
    m_parts.log(QStringLiteral("🔄 Plan synced to %1 item(s).").arg(synced));
}

// With several rows selected, the topmost one is shown.
void QueueView::on_queue_select()
{
    const QStringList keys = selected_keys();
    if (keys.isEmpty())
        return;
    show_queue_details_popup(keys.first());
}

// `base_id` is the item's id as decimal text, the same form as a row's key. An id that is not in
// the queue opens nothing.
void QueueView::show_queue_details_popup(const QString& base_id)
{
    QueueItemPtr found;
    for (const QueueItemPtr& item : m_parts.queue.items()) {
        if (QString::number(item->id) == base_id) {
            found = item;
            break;
        }
    }
    if (!found)
        return;
    const QueueItem data = m_parts.queue.snapshot(found);
    const QString text = m_parts.details.text(data);
    m_parts.debug(QStringLiteral("[QueuePopup] OS=%1 base_id=%2 len=%3 preview=%4")
                      .arg(system_name(), base_id)
                      .arg(character_count(text))
                      .arg(quoted_preview(text, 200)));

    const QString title = QStringLiteral("Details – ") + split_path(data.src_path).second;
    if (m_parts.platform == Platform::Windows) {
        // The colours come from a callback that may be unset; then white text on a near-black
        // ground is used.
        const auto [bg, fg] = m_details_colors
                                  ? m_details_colors()
                                  : std::pair{QStringLiteral("#1e1e1e"), QStringLiteral("#ffffff")};
        QDialog* details = create_details_window(window(), title, text, bg, fg);
        // The dialog deletes itself once closed, so `details` must not be used after exec()
        // returns.
        details->setAttribute(Qt::WA_DeleteOnClose);
        details->exec();
        return;
    }
    m_parts.dialogs().details(title, text);
}

} // namespace kestu::ui
