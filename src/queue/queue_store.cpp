/*
 * Keeps the queue in a JSON file, so that work left unfinished can be offered again at the next
 * start. changed() marks the store dirty and wakes a writer thread, which waits a while to gather
 * further changes and then has write_now copy the queue, turn it into JSON and replace the file.
 * load_previous reads the earlier file into m_previous, and those items go into every write until
 * take_previous hands them out. It has to run before the first write, which would otherwise
 * replace the file without them. m_lock guards the flags and m_previous and is held briefly, while
 * m_write_lock is held for a whole write.
 */
#include "queue/queue_store.h"

#include "base/file_system.h"
#include "base/safe_write.h"
#include "base/text_format.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestu {

namespace {

constexpr int FORMAT_VERSION = 1;
// A saved queue larger than this is not ours to read.
constexpr qint64 MAX_FILE_SIZE = 256LL * 1024 * 1024;

// Text, choice, bool, int and double members of the plan, by their names.
template <typename Visit> void visit_plan(EncodePlan& plan, Visit&& visit)
{
    // This one list serves both plan_json and plan_of, so a member missing here is neither written
    // nor restored. The names are the keys in the file: after a rename, files written before it
    // give that member its default.
    visit("output_format", plan.output_format);
    visit("encoder", plan.encoder);
    visit("preset", plan.preset);
    visit("resolution", plan.resolution);
    visit("framerate", plan.framerate);
    visit("crf", plan.crf);
    visit("audio_codec", plan.audio_codec);
    visit("audio_bitrate", plan.audio_bitrate);
    visit("sample_rate", plan.sample_rate);
    visit("channels", plan.channels);
    visit("remove_audio", plan.remove_audio);
    visit("normalize_audio", plan.normalize_audio);
    visit("volume", plan.volume);
    visit("subtitle_mode", plan.subtitle_mode);
    visit("upscale_mode", plan.upscale_mode);
    visit("upscale_sharpen", plan.upscale_sharpen);
    visit("upscale_enhanced_lanczos", plan.upscale_enhanced_lanczos);
    visit("upscale_enhanced_denoise", plan.upscale_enhanced_denoise);
    visit("upscale_enhanced_deblock", plan.upscale_enhanced_deblock);
    visit("upscale_enhanced_deband", plan.upscale_enhanced_deband);
    visit("upscale_ai_engine", plan.upscale_ai_engine);
    visit("upscale_ai_scale", plan.upscale_ai_scale);
    visit("upscale_ai_profile", plan.upscale_ai_profile);
    visit("upscale_ai_model", plan.upscale_ai_model);
}

// The file is written by hand rather than through QJsonObject: for a queue of
// ten thousand items that is the difference between a second and a few
// milliseconds per write.
void append_value(QByteArray& out, const QString& value)
{
    append_json_string(out, value, JsonText::Utf8);
}
// A choice as its kept text.
template <ChoiceValue T> void append_value(QByteArray& out, const T& value)
{
    append_value(out, stored_text(value));
}
void append_value(QByteArray& out, bool value)
{
    out += value ? "true" : "false";
}
void append_value(QByteArray& out, int value)
{
    out += QByteArray::number(value);
}
void append_value(QByteArray& out, long long value)
{
    out += QByteArray::number(value);
}
void append_value(QByteArray& out, double value)
{
    // Seventeen significant digits bring any finite double back to exactly the same value; 0.1 is
    // written as 0.10000000000000001.
    out += QByteArray::number(value, 'g', 17);
}

// Members of one object, commas between them.
class ObjectWriter {
public:
    // The braces follow the writer's lifetime, so the object is complete only once the writer is
    // destroyed. A nested object must be closed before the outer one gets its next key.
    explicit ObjectWriter(QByteArray& out) : m_out(out) { m_out += '{'; }
    ~ObjectWriter() { m_out += '}'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Returns the buffer right after the colon, and the caller must append exactly one value
    // before asking for another key. The name is written as it stands, so it must need no
    // escaping.
    QByteArray& key(const char* name)
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += '"';
        m_out += name;
        m_out += "\":";
        return m_out;
    }
    template <typename T> void member(const char* name, const T& value)
    {
        append_value(key(name), value);
    }

private:
    QByteArray& m_out;
    bool m_first = true;
};

// Takes a copy because visit_plan wants a plan it may change, even though writing only reads it.
QByteArray plan_json(EncodePlan plan)
{
    QByteArray out;
    {
        // The inner block ends the writer, and so adds the closing brace, before out is returned.
        ObjectWriter object(out);
        visit_plan(plan,
                   [&object](const char* name, const auto& value) { object.member(name, value); });
    }
    return out;
}

void append_info(QByteArray& out, const SourceInfo& info)
{
    ObjectWriter object(out);
    object.member("codec", info.codec);
    object.member("res", info.res);
    object.member("format", info.format);
    if (info.bitrate_k)
        object.member("bitrate_k", *info.bitrate_k);
    // Without it a restored run cannot tell how long it has left.
    if (info.duration)
        object.member("duration", *info.duration);
}

// Members missing, of the wrong kind or of no value of theirs keep the
// plan's default.
EncodePlan plan_of(const QJsonObject& object)
{
    EncodePlan plan;
    // The member's own type picks the branch at compile time, so a new plan member of a kind
    // handled here needs only its line in visit_plan.
    visit_plan(plan, [&object](const char* name, auto& value) {
        const QJsonValue member = object.value(QLatin1String(name));
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, QString>) {
            if (member.isString())
                value = member.toString();
        } else if constexpr (ChoiceValue<T>) {
            if (member.isString())
                value = choice_from_stored<T>(member.toString()).value_or(value);
        } else if constexpr (std::is_same_v<T, bool>) {
            if (member.isBool())
                value = member.toBool();
        } else if constexpr (std::is_same_v<T, int>) {
            if (member.isDouble())
                value = member.toInt();
        } else {
            if (member.isDouble())
                value = member.toDouble();
        }
    });
    return plan;
}

SourceInfo info_of(const QJsonObject& object)
{
    SourceInfo info;
    // toString falls back to the text given to it, so a missing or non-text member leaves the
    // default of SourceInfo.
    info.codec = object.value(QStringLiteral("codec")).toString(info.codec);
    info.res = object.value(QStringLiteral("res")).toString(info.res);
    info.format = object.value(QStringLiteral("format")).toString(info.format);
    const QJsonValue bitrate = object.value(QStringLiteral("bitrate_k"));
    if (bitrate.isDouble())
        info.bitrate_k = static_cast<long long>(bitrate.toDouble());
    const QJsonValue duration = object.value(QStringLiteral("duration"));
    if (duration.isDouble())
        info.duration = duration.toDouble();
    return info;
}

} // namespace

SavedItem saved_item_of(const QueueItem& item)
{
    // The values are matched by position, so their order here must follow SavedItem.
    SavedItem saved{item.src_path,   item.dest_folder, item.status,   item.attempts,
                    item.last_error, item.src_info,    item.plan_info};
    // An encode does not outlive the program, so a running item is kept as one still to do. Its
    // attempts stay: an item cut off in its first attempt is saved with 1, not 0.
    if (saved.status == ItemStatus::Running)
        saved.status = ItemStatus::Pending;
    return saved;
}

// Failed items count as unfinished, so they come back and can be retried. Done and skipped items
// are written to the file too, but load_previous drops them with this test.
bool is_unfinished(const SavedItem& item)
{
    return item.status == ItemStatus::Pending || item.status == ItemStatus::Running
           || item.status == ItemStatus::Failed;
}

QByteArray saved_queue_json(const std::vector<SavedItem>& items)
{
    // Items of one add share their plan: each distinct plan is written once.
    QHash<QByteArray, int> plan_index;
    const EncodePlan* last_plan = nullptr;
    int last_index = 0;
    QByteArray plans;
    QByteArray list;
    // Only an estimate to save reallocations; longer items simply make the buffer grow.
    list.reserve(static_cast<qsizetype>(items.size()) * 160);
    for (const SavedItem& item : items) {
        if (!list.isEmpty())
            list += ',';
        // Destroyed at the end of each round, which closes the item's brace before the next comma
        // is added.
        ObjectWriter object(list);
        object.member("src_path", item.src_path);
        object.member("dest_folder", item.dest_folder);
        object.member("status", status_text(item.status));
        object.member("attempts", item.attempts);
        if (item.last_error)
            object.member("last_error", *item.last_error);
        if (item.src_info)
            append_info(object.key("src_info"), *item.src_info);
        if (item.plan_info) {
            // Neighbours mostly came in together: compare before writing.
            if (!last_plan || !(*last_plan == *item.plan_info)) {
                // The plan's JSON text is the key, so plans that write the same share one entry.
                // Items with plans A, A, B, A get the indexes 0, 0, 1, 0: the second matches its
                // neighbour, and the fourth is written out again but found in the hash.
                const QByteArray plan = plan_json(*item.plan_info);
                auto found = plan_index.constFind(plan);
                if (found == plan_index.constEnd()) {
                    if (!plans.isEmpty())
                        plans += ',';
                    plans += plan;
                    // The size is read before the insert, so it equals the position the plan has
                    // just taken in the array: 0 for the first, 1 for the second.
                    found = plan_index.insert(plan, static_cast<int>(plan_index.size()));
                }
                // Points into items, which does not change during the loop, so no plan is copied
                // for the comparison.
                last_plan = &*item.plan_info;
                last_index = *found;
            }
            object.member("plan", last_index);
        }
    }
    QByteArray out;
    out.reserve(list.size() + plans.size() + 64);
    out += "{\"version\":";
    out += QByteArray::number(FORMAT_VERSION);
    out += ",\"plans\":[";
    out += plans;
    out += "],\"items\":[";
    out += list;
    out += "]}";
    return out;
}

// Tolerant by design of its steps: text that is not JSON gives an empty document and so no items,
// and a bad entry costs only itself. load_previous therefore checks the document first, to tell a
// damaged file from an empty queue.
std::vector<SavedItem> parse_saved_queue(const QByteArray& json)
{
    std::vector<SavedItem> items;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonArray array = document.object().value(QStringLiteral("items")).toArray();
    std::vector<EncodePlan> plans;
    // Every entry adds a plan, even one that is not an object, which becomes a default plan.
    // Skipping it would shift the later indexes and give items the wrong settings.
    for (const QJsonValue& plan : document.object().value(QStringLiteral("plans")).toArray())
        plans.push_back(plan_of(plan.toObject()));
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        SavedItem item;
        item.src_path = object.value(QStringLiteral("src_path")).toString();
        if (item.src_path.isEmpty())
            continue;
        item.dest_folder = object.value(QStringLiteral("dest_folder")).toString();
        const std::optional<ItemStatus> status =
            status_from_text(object.value(QStringLiteral("status")).toString());
        if (!status)
            continue;
        item.status = *status == ItemStatus::Running ? ItemStatus::Pending : *status;
        // A negative or non-numeric count becomes 0.
        item.attempts = std::max(0, object.value(QStringLiteral("attempts")).toInt());
        const QJsonValue error = object.value(QStringLiteral("last_error"));
        if (error.isString())
            item.last_error = error.toString();
        const QJsonValue info = object.value(QStringLiteral("src_info"));
        if (info.isObject())
            item.src_info = info_of(info.toObject());
        const QJsonValue plan = object.value(QStringLiteral("plan"));
        // An index outside the array, such as 2 when there are two plans, leaves the item without
        // a plan but still keeps it.
        if (plan.isDouble() && plan.toInt() >= 0
            && static_cast<std::size_t>(plan.toInt()) < plans.size())
            item.plan_info = plans[static_cast<std::size_t>(plan.toInt())];
        items.push_back(std::move(item));
    }
    return items;
}

// ---------------------------------------------------------------- QueueStore

QueueStore::QueueStore(QueueManager& queue, QString path, std::chrono::milliseconds delay)
    : m_queue(queue), m_path(std::move(path)), m_delay(delay)
{
    // Started in the body, once the members are initialised, because the new thread uses them at
    // once. The queue must outlive the store, as both the thread and the destructor read it.
    m_writer = std::thread([this] { writer_loop(); });
}

QueueStore::~QueueStore()
{
    bool dirty = false;
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        // Read under the same lock that sets m_stopping. The writer leaves without writing once it
        // sees that flag, so a change still waiting is written here after the join. If a write is
        // under way, m_dirty is already false unless something changed since, and the join waits
        // for that write.
        dirty = m_dirty;
    }
    m_wake.notify_all();
    m_writer.join();
    if (dirty)
        write_now();
}

std::size_t QueueStore::load_previous()
{
    std::vector<SavedItem> unfinished;
    QString problem;
    bool blocked = false;
    // Only a plain file is read: a pipe or a device put in its place would
    // hang or flood the start.
    const QFileInfo info(m_path);
    // exists() follows links and is false for one whose target is gone; isSymLink() catches that
    // case. With nothing at the path there is no problem to report, and the result is 0.
    if (info.exists() || info.isSymLink()) {
        if (const QString target = write_target_problem(m_path); !target.isEmpty()) {
            problem = QStringLiteral("The kept queue %1 cannot be used: %2; the queue is not "
                                     "kept until it is removed.")
                          .arg(m_path, target);
            // The file is left where it is, and from here on write_now refuses to write.
            blocked = true;
        } else if (info.size() > MAX_FILE_SIZE) {
            problem = set_aside(QStringLiteral("it is too large"), blocked);
        } else {
            QFile file(m_path);
            if (!file.open(QIODevice::ReadOnly)) {
                problem = set_aside(file.errorString(), blocked);
            } else {
                const QByteArray json = file.readAll();
                QJsonParseError error{};
                const QJsonDocument document = QJsonDocument::fromJson(json, &error);
                if (error.error != QJsonParseError::NoError || !document.isObject()
                    || !document.object().value(QStringLiteral("items")).isArray()) {
                    // Closed before set_aside renames it, since some platforms refuse to rename an
                    // open file.
                    file.close();
                    problem = set_aside(QStringLiteral("it is not a kept queue"), blocked);
                } else {
                    for (SavedItem& item : parse_saved_queue(json)) {
                        if (is_unfinished(item))
                            unfinished.push_back(std::move(item));
                    }
                }
            }
        }
    }
    // The file was read without the lock, so other callers were not held up. Items, problem text
    // and blocked flag are then set together.
    std::lock_guard guard(m_lock);
    m_previous = std::move(unfinished);
    m_load_problem = problem;
    m_blocked = blocked;
    return m_previous.size();
}

QString QueueStore::set_aside(const QString& why, bool& blocked)
{
    const QString aside =
        m_path + QStringLiteral(".bad-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // An empty text from the rename means success. Only a failure blocks writing: once the bad
    // file is out of the way, the path is free for a new one.
    blocked = !rename_no_replace(m_path, aside).isEmpty();
    // Both texts go into one arg call, which fills the places in a single pass. With chained
    // calls, a path containing "%2" would itself be filled in.
    if (blocked)
        return QStringLiteral("The kept queue %1 cannot be read (%2) nor moved aside; the queue "
                              "is not kept until it is removed.")
            .arg(m_path, why);
    return QStringLiteral("The kept queue could not be read (%1); it was moved aside to %2.")
        .arg(why, aside);
}

QString QueueStore::load_problem() const
{
    std::lock_guard guard(m_lock);
    return m_load_problem;
}

std::size_t QueueStore::previous_count() const
{
    std::lock_guard guard(m_lock);
    return m_previous.size();
}

std::vector<SavedItem> QueueStore::take_previous()
{
    std::vector<SavedItem> taken;
    {
        std::lock_guard guard(m_lock);
        // The swap leaves the store empty, so a second call returns nothing. The caller now
        // answers for these items: a write made before they are in the queue or given back leaves
        // them out of the file.
        taken.swap(m_previous);
    }
    return taken;
}

void QueueStore::give_back(std::vector<SavedItem> items)
{
    {
        std::lock_guard guard(m_lock);
        // Put in front of what is still held, so the old order returns: giving back A and B while
        // C is held makes A, B, C.
        m_previous.insert(m_previous.begin(), std::make_move_iterator(items.begin()),
                          std::make_move_iterator(items.end()));
    }
    // Called after the block above has released m_lock, because changed() takes it too.
    changed();
}

// Cheap enough to call for every single change: it only sets a flag, and a burst of calls ends in
// few writes.
void QueueStore::changed()
{
    {
        std::lock_guard guard(m_lock);
        // A write is already due: it will see this change too.
        if (m_dirty)
            return;
        m_dirty = true;
    }
    m_wake.notify_all();
}

bool QueueStore::flush()
{
    {
        std::lock_guard guard(m_lock);
        // Cleared before the write, not after it, so a change made while the file is being written
        // sets it again and gets a write of its own.
        m_dirty = false;
    }
    return write_now();
}

void QueueStore::writer_loop()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        // The flags are tested before sleeping, so a change or a stop signalled while the thread
        // was busy writing is not missed.
        m_wake.wait(guard, [this] { return m_dirty || m_stopping; });
        if (m_stopping)
            return;
        // Changes arriving meanwhile join this write. Each write covers the
        // whole queue, so during a long add of thousands of files the writes
        // grow with it: the wait grows with the last write's cost, which
        // keeps the writer to a small share of one core.
        m_wake.wait_for(guard, std::max(m_delay, m_last_write_cost * 10),
                        [this] { return m_stopping; });
        // Leaves m_dirty set on purpose of the destructor, which sees it and does the last write
        // without waiting out the delay.
        if (m_stopping)
            return;
        m_dirty = false;
        // write_now takes m_lock itself, and callers of changed() must not wait for the disk.
        guard.unlock();
        const auto started = std::chrono::steady_clock::now();
        write_now();
        const auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        guard.lock();
        // Feeds the next wait. With a delay of 500 ms, a write that took 80 ms makes the next wait
        // 800 ms, while one of 20 ms leaves it at 500.
        m_last_write_cost = cost;
    }
}

bool QueueStore::write_now()
{
    // Held from the copying to the end of the write, so flush and the writer thread take turns.
    // Whoever comes second also copies second, and an older state cannot replace a newer one.
    std::lock_guard writing(m_write_lock);
    // Item by item, each under the queue lock for its own copy only: an add
    // appending to a long queue never waits for the whole of it.
    std::vector<SavedItem> items;
    // Shared pointers keep each item valid even if it is removed from the queue during the
    // copying; it is then still part of this write.
    const std::vector<QueueItemPtr> queued = m_queue.items();
    items.reserve(queued.size());
    for (const QueueItemPtr& item : queued)
        items.push_back(
            m_queue.with_item(item, [](const QueueItem& data) { return saved_item_of(data); }));
    {
        std::lock_guard guard(m_lock);
        // Copied, not moved: these items must be in every write until they are taken, or a restart
        // before that would lose them.
        items.insert(items.end(), m_previous.begin(), m_previous.end());
    }
    {
        // A kept queue that could not be moved aside is never replaced.
        std::lock_guard guard(m_lock);
        if (m_blocked)
            return false;
    }
    if (!write_file_safely(m_path, saved_queue_json(items)).isEmpty())
        return false;
    // Counts only the writes that succeeded; blocked and failed ones have returned above.
    ++m_writes;
    return true;
}

} // namespace kestu
