/*
 * Checks the saved form of the queue and the store that keeps it on disk. The first tests need no
 * store: they turn items into JSON and back, with damaged and unusual input among them. The later
 * ones set a QueueStore beside a QueueManager, change the queue, and parse the file to see what
 * was written. Where a listener passes changes on, the write comes later and the tests poll for it
 * with saved_when; flush() writes before it returns. Items of an earlier run are loaded with
 * load_previous() and stay in the file until take_previous() hands them over.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/stat.h>

#include "queue/queue_store.h"
#include "support/file_tree.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using kestu::test::read_file;
using kestu::test::TempFolder;

namespace {

// The saved items once the file holds `count` of them; the writer works on
// its own thread and the test waits for its result, not for a set time.
std::vector<SavedItem> saved_when(const QString& path, std::size_t count)
{
    // On a timeout the items last read are returned, so callers check the size themselves. A count
    // of 0 is also met by a file that is empty or holds no queue.
    std::vector<SavedItem> items;
    kestu::test::wait_until(
        [&] {
            items = parse_saved_queue(read_file(path));
            return items.size() == count;
        },
        std::chrono::seconds(20));
    return items;
}

SavedItem full_item()
{
    SavedItem item;
    item.src_path = QStringLiteral("/v/ä b.mkv");
    item.dest_folder = QStringLiteral("/out");
    item.status = ItemStatus::Failed;
    item.attempts = 3;
    item.last_error = QStringLiteral("Encode failed");
    // The values are given by position, so a change to the order of SourceInfo's fields must be
    // followed here.
    item.src_info = SourceInfo{QStringLiteral("h264"), QStringLiteral("1920x1080"), 4500,
                               QStringLiteral("matroska"), std::nullopt};
    EncodePlan plan;
    plan.output_format = OutputFormat::Mp4;
    plan.encoder = QStringLiteral("libx265");
    plan.crf = 24;
    plan.volume = 1.25;
    plan.remove_audio = true;
    // The flag is true for a model named by its file name and false for one named by its label;
    // ChoicesAreKeptAsTheirTexts shows both.
    plan.upscale_ai_model = AiModelPick{AiModelName::X4Plus, true};
    item.plan_info = plan;
    return item;
}

} // namespace

TEST(QueueStore, ItemsSurviveTheRoundTripAndRunningComesBackPending)
{
    SavedItem bare;
    bare.src_path = QStringLiteral("/v/a.mp4");
    bare.src_info = SourceInfo{}; // "?" everywhere, no bit rate
    // Differs from full_item() in its path alone, so the two plans are equal.
    SavedItem same_plan = full_item();
    same_plan.src_path = QStringLiteral("/v/twin.mp4");
    SavedItem odd = full_item();
    // Quotes, a backslash, control characters and an emoji must all survive JSON escaping.
    odd.src_path = QStringLiteral("/v/\"quoted\" back\\slash\nline\ttab é 🎬.mkv");
    odd.plan_info->encoder = QStringLiteral("h264_vaapi");
    const std::vector<SavedItem> items = {full_item(), bare, same_plan, odd};
    // Three of the four items have a plan. The first and the twin share one and the odd one has
    // its own, so two plans are written.
    const QByteArray json = saved_queue_json(items);
    EXPECT_EQ(parse_saved_queue(json), items);
    // Items that share a plan share its one copy.
    EXPECT_EQ(json.count("\"encoder\""), 2);

    // Nothing is encoding when a saved queue is read back, so a running item is saved as pending.
    // The attempt it had begun still counts.
    QueueItem running;
    running.src_path = QStringLiteral("/v/r.mp4");
    running.status = ItemStatus::Running;
    running.attempts = 1;
    const SavedItem kept = saved_item_of(running);
    EXPECT_EQ(kept.status, ItemStatus::Pending);
    EXPECT_EQ(kept.attempts, 1);

    struct Case {
        QString status;
        bool unfinished;
    };
    // A failed item counts as unfinished and is offered again, unlike one that is done or skipped.
    for (const Case& c : std::vector<Case>{{"pending", true},
                                           {"running", true},
                                           {"failed", true},
                                           {"done", false},
                                           {"skipped", false}}) {
        SavedItem item;
        item.status = *status_from_text(c.status);
        EXPECT_EQ(is_unfinished(item), c.unfinished) << c.status.toStdString();
    }
}

TEST(QueueStore, DamagedFilesCostOnlyWhatIsDamaged)
{
    struct Case {
        QByteArray json;
        std::size_t items;
    };
    // The last case has six entries. The bare 7, the one without a path and the one with an
    // unknown status are dropped, which leaves /a, /c and /d. A list at the top level, without the
    // "items" object around it, gives nothing.
    const std::vector<Case> cases = {
        {"", 0},
        {"not json at all", 0},
        {R"({"items": 5})", 0},
        {R"([{"src_path": "/a.mp4", "status": "pending"}])", 0},
        {R"({"items": [{"src_path": "/a.mp4", "status": "pending"}, 7, {"status": "pending"},
                      {"src_path": "/b.mp4", "status": "weird"},
                      {"src_path": "/c.mp4", "status": "running", "attempts": -4,
                       "plan": 0, "src_info": "?"},
                      {"src_path": "/d.mp4", "status": "pending", "plan": 9}],
            "plans": [{"crf": "high", "encoder": "libx264"}]})",
         3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_saved_queue(c.json).size(), c.items) << c.json.constData();

    // Index 1 is /c.mp4 and index 2 is /d.mp4, since the dropped entries leave no gaps.
    const std::vector<SavedItem> mixed = parse_saved_queue(cases.back().json);
    ASSERT_EQ(mixed.size(), 3u);
    // Plan 9 lies outside a list of one; the item stays and loses just its plan.
    EXPECT_FALSE(mixed[2].plan_info); // no such plan
    EXPECT_EQ(mixed[1].status, ItemStatus::Pending);
    // A negative count of attempts is raised to 0.
    EXPECT_EQ(mixed[1].attempts, 0);
    // One bad member doesn't cost the whole plan: crf falls back while the encoder beside it is
    // read.
    ASSERT_TRUE(mixed[1].plan_info);
    EXPECT_EQ(mixed[1].plan_info->crf, 0); // the wrong kind keeps the default
    EXPECT_EQ(mixed[1].plan_info->encoder, "libx264");
    // The source details were a string where an object belongs, so they are left out.
    EXPECT_FALSE(mixed[1].src_info);
}

TEST(QueueStore, ChoicesAreKeptAsTheirTexts)
{
    // The raw string needs a delimiter of its own, because "max quality (C)" contains a bracket
    // followed by a quote, which would end a plain one.
    const QByteArray json = R"json({"items": [
            {"src_path": "/a.mp4", "status": "pending", "plan": 0},
            {"src_path": "/b.mp4", "status": "pending", "plan": 1}],
        "plans": [
            {"output_format": "webm", "audio_codec": "copy", "subtitle_mode": "burn",
             "upscale_mode": "ffmpeg_enhanced", "upscale_ai_engine": "RealESRGAN",
             "upscale_ai_scale": "3x", "upscale_ai_profile": "max quality (C)",
             "upscale_ai_model": "AnimeVideo v3 (3×)"},
            {"output_format": "gif", "upscale_mode": "Disabled",
             "upscale_ai_model": "realesr-animevideov3-x4"}]})json";
    const std::vector<SavedItem> items = parse_saved_queue(json);
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items[0].plan_info && items[1].plan_info);
    const EncodePlan& kept = *items[0].plan_info;
    EXPECT_EQ(kept.output_format, OutputFormat::Webm);
    EXPECT_EQ(kept.audio_codec, AudioCodec::Copy);
    EXPECT_EQ(kept.subtitle_mode, SubtitleMode::Burn);
    EXPECT_EQ(kept.upscale_mode, UpscaleMode::FfmpegEnhanced);
    EXPECT_EQ(kept.upscale_ai_engine, AiEngine::RealEsrgan);
    EXPECT_EQ(kept.upscale_ai_scale, AiScale::X3);
    EXPECT_EQ(kept.upscale_ai_profile, AiProfile::MaxQuality);
    // The label picks the model and leaves the flag false, so that the label is written again and
    // not the file name.
    EXPECT_EQ(kept.upscale_ai_model, (AiModelPick{AiModelName::AnimeVideoV3x3, false}));
    // Texts that are no value of theirs (a label, a format never offered)
    // keep the default; a model's file name is a name of its own.
    const EncodePlan& odd = *items[1].plan_info;
    EXPECT_EQ(odd.output_format, EncodePlan{}.output_format);
    EXPECT_EQ(odd.upscale_mode, UpscaleMode::None);
    EXPECT_EQ(odd.upscale_ai_model, (AiModelPick{AiModelName::AnimeVideoV3x4, true}));

    // Written back with the same texts.
    const QByteArray again = saved_queue_json(items);
    // The members are compared without a space after the colon, so the output has to stay compact
    // JSON. The x delimiters are there for the texts that end in a bracket and a quote.
    for (const char* member :
         {R"("output_format":"webm")", R"("audio_codec":"copy")", R"("subtitle_mode":"burn")",
          R"("upscale_mode":"ffmpeg_enhanced")", R"("upscale_ai_engine":"RealESRGAN")",
          R"("upscale_ai_scale":"3x")", R"x("upscale_ai_profile":"max quality (C)")x",
          R"x("upscale_ai_model":"AnimeVideo v3 (3×)")x",
          R"("upscale_ai_model":"realesr-animevideov3-x4")"})
        EXPECT_TRUE(again.contains(member)) << member;
    EXPECT_EQ(parse_saved_queue(again), items);
}

TEST(QueueStore, EveryChangeIsWrittenOutAndBurstsShareOneWrite)
{
    TempFolder dir;
    const QString path = dir.file("saved_queue.json");
    QueueManager queue;
    // The delay gathers changes that come close together into one write.
    QueueStore store(queue, path, std::chrono::milliseconds(100));
    queue.add_change_listener([&store] { store.changed(); });

    QStringList paths;
    // The paths lead to no real files: adding them to the queue doesn't depend on the disk.
    for (int i = 0; i < 10000; ++i)
        paths << QStringLiteral("/videos/clip_%1.mp4").arg(i);
    queue.add_files(paths, QString());
    const std::vector<SavedItem> saved = saved_when(path, 10000);
    ASSERT_EQ(saved.size(), 10000u);
    EXPECT_EQ(saved.back().src_path, "/videos/clip_9999.mp4");
    // Ten thousand changes in a row, a handful of writes.
    EXPECT_LE(store.write_count(), 5u);

    // A change made through an item, as the worker makes it.
    const QueueItemPtr first = queue.items().front();
    // The change goes through with_item and not straight to the item, so that the queue can tell
    // its listeners.
    queue.with_item(first, [](QueueItem& item) {
        item.status = ItemStatus::Running;
        item.attempts = 1;
    });
    // The removal gives the wait a new count to look for, 9999, which a change of status alone
    // would not. It also comes after that change, so a file with 9999 items holds both.
    queue.remove_ids({queue.items().back()->id});
    const std::vector<SavedItem> after = saved_when(path, 9999);
    ASSERT_EQ(after.size(), 9999u);
    EXPECT_EQ(after.front().status, ItemStatus::Pending);
    EXPECT_EQ(after.front().attempts, 1);

    queue.clear();
    EXPECT_TRUE(saved_when(path, 0).empty());
    // Nothing but the finished file is ever left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"saved_queue.json"}));
}

TEST(QueueStore, PreviousItemsStayInTheFileUntilRestored)
{
    TempFolder dir;
    const QString path = dir.file("saved_queue.json");
    SavedItem done = full_item();
    done.status = ItemStatus::Done;
    SavedItem pending = full_item();
    pending.status = ItemStatus::Running;
    pending.src_path = QStringLiteral("/v/left.mp4");
    {
        // The block closes the file, and so writes it out, before the store reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Of these four the two done ones are not loaded. The running and the failed one are,
        // hence 2.
        file.write(saved_queue_json({done, pending, done, full_item()}));
    }

    QueueManager queue;
    QueueStore store(queue, path, std::chrono::milliseconds(0));
    queue.add_change_listener([&store] { store.changed(); });
    EXPECT_EQ(store.load_previous(), 2u);

    // Work of this run is saved in front of the kept items.
    queue.add_file(QStringLiteral("/v/new.mp4"), QString());
    // One new item and two kept ones make three, with the kept ones still in the file although
    // they are not in the queue.
    const std::vector<SavedItem> both = saved_when(path, 3);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0].src_path, "/v/new.mp4");
    EXPECT_EQ(both[1].src_path, "/v/left.mp4");
    EXPECT_EQ(both[1].status, ItemStatus::Pending);

    // From here on the caller holds the items and the store no longer writes them, so the file
    // shrinks from 3 to 1.
    const std::vector<SavedItem> taken = store.take_previous();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(store.previous_count(), 0u);
    // The write is finished when flush() returns, so the next line can read the file without
    // polling.
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(parse_saved_queue(read_file(path)).size(), 1u);
}

TEST(QueueStore, OnlyAPlainFileIsRead)
{
    TempFolder dir;
    const QString path = dir.file("saved_queue.json");
    // A folder takes the very name the store wants for its file.
    dir.make_dir("saved_queue.json");
    QueueManager queue;
    QueueStore store(queue, path);
    EXPECT_EQ(store.load_previous(), 0u);
    EXPECT_FALSE(store.flush()); // a folder in the way: nothing written, nothing thrown
}

// What stands where the kept queue goes decides what happens to it: a plain
// file is read and replaced; what cannot be read is moved aside, said, and a
// fresh file written; a link, a FIFO or a folder is never followed nor
// replaced, and the line says the queue is not kept.
TEST(QueueStore, WhatStandsInTheWayIsNeverReplaced)
{
    TempFolder dir;
    const QByteArray elsewhere_content = "somebody else's file\n";
    // Lies outside the config folders of the cases, as the target of the link; its content is
    // compared at the end.
    const QString elsewhere = dir.write("elsewhere.txt", elsewhere_content);
    struct Case {
        const char* name;
        // Puts something at the path, or nothing, before the store sees it.
        std::function<void(const QString& path)> make;
        std::size_t previous;
        const char* problem; // "" for none
        bool written;        // a fresh kept queue is in place afterwards
    };
    const std::vector<Case> cases{
        {"absent", [](const QString&) {}, 0, "", true},
        {"a kept queue",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write(R"({"items":[{"src_path":"/a.mp4","status":"pending"}]})");
         },
         1, "", true},
        {"random bytes",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write("\x01\x02 not a queue");
         },
         0, "it was moved aside to", true},
        {"cut short",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write(R"({"items":[{"src_path":"/a.mp4","sta)");
         },
         0, "it was moved aside to", true},
        {"a link to a file elsewhere", [&](const QString& path) { QFile::link(elsewhere, path); },
         0, "it is a symbolic link; the queue is not kept", false},
        {"a FIFO", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
         0, "it is not a regular file; the queue is not kept", false},
        {"a folder", [](const QString& path) { QDir().mkpath(path); }, 0,
         "it is a folder; the queue is not kept", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh folder for each case, so that no file moved aside is counted in a later one.
        TempFolder config;
        const QString path = config.file("saved_queue.json");
        test.make(path);
        QueueManager queue;
        // Queued before the store exists and with no listener attached; it reaches the file
        // through flush().
        queue.add_file("/v/new.mp4", {});
        QueueStore store(queue, path);
        EXPECT_EQ(store.load_previous(), test.previous);
        // An empty text is contained in any string, so for cases without a problem this line
        // proves nothing and the emptiness check below does the work.
        EXPECT_TRUE(store.load_problem().contains(test.problem))
            << store.load_problem().toStdString();
        EXPECT_EQ(store.load_problem().isEmpty(), QByteArray(test.problem).isEmpty());
        // False means that nothing was written, as for the link, the FIFO and the folder.
        EXPECT_EQ(store.flush(), test.written);
        if (test.written) {
            // The new item plus what was loaded: 2 for the kept queue, 1 where nothing could be
            // read.
            EXPECT_EQ(parse_saved_queue(read_file(path)).size(), 1u + test.previous);
        }
        // What was moved aside is kept there.
        if (QByteArray(test.problem).startsWith("it was moved")) {
            // The name it is moved to starts with the old one plus ".bad-", and exactly one such
            // file may exist.
            EXPECT_EQ(QDir(config.path()).entryList({"saved_queue.json.bad-*"}).size(), 1);
        }
    }
    // Writing through the link would have replaced this content with the queue.
    EXPECT_EQ(read_file(elsewhere), elsewhere_content);
}
