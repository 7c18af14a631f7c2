/*
 * Checks the parts that let several processes work on one batch without getting in each other's
 * way. The planner gives every item of a batch an output of its own, the manifest carries items
 * and settings as text and is refused if two items would collide, and a claim found by the
 * output's path gives that output to one holder at a time. The output path is what ties the three
 * together. The tests work on small files in a temporary folder and encode nothing.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "base/file_names.h"
#include "base/settings.h"
#include "encode/claims.h"
#include "encode/manifest.h"
#include "support/temp_folder.h"

using namespace kestu;
using kestu::test::TempFolder;

namespace {
const QByteArray HEADER = R"({"kestu_manifest":1,"items":2,"settings":{"encoder":"libx264"}})"
                          "\n";
const QByteArray ITEM_A = R"({"source":"/v/a.mkv","output":"/o/a.mp4","size":10,"length":2.5})"
                          "\n";
const QByteArray ITEM_B = R"({"source":"/v/b.mkv","output":"/o/b.mp4","size":20,"length":null})"
                          "\n";
} // namespace

TEST(Manifest, ReadsWhatItWritesAndRefusesWhatNoProcessCouldShare)
{
    TempFolder folder;
    Manifest written;
    written.settings = {{"encoder", "libx264"}, {"quality", "30"}};
    // The second item has what is easily lost on the way through a file: a letter outside ASCII, a
    // space and an unknown length, which must come back as no value and not as 0.
    written.items = {{"/v/a.mkv", "/o/a.mp4", 10, 2.5}, {"/v/é b.mkv", "/o/é b.mp4", 20, {}}};
    const ManifestRead back = read_manifest(folder.write("m.jsonl", manifest_text(written)));
    ASSERT_TRUE(back.manifest) << back.error.toStdString();
    EXPECT_EQ(back.manifest->items.size(), 2u);
    EXPECT_EQ(back.manifest->items[1].source, "/v/é b.mkv");
    EXPECT_EQ(back.manifest->items[0].length, 2.5);
    EXPECT_FALSE(back.manifest->items[1].length.has_value());
    EXPECT_EQ(back.manifest->items[1].size, 20);
    EXPECT_EQ(back.manifest->settings.size(), 2u);

    struct Case {
        const char* name;
        QByteArray text;
        // Only a part of the message, looked for anywhere in it.
        const char* error;
    };
    const std::vector<Case> cases{
        {"cut short", HEADER + ITEM_A, "2 items announced, 1 listed"},
        {"no header", ITEM_A + ITEM_B, "not a manifest of this program"},
        {"not JSON", HEADER + "{\"source\":\n" + ITEM_B, "line 2: not a JSON object"},
        {"two items, one output",
         HEADER + ITEM_A + QByteArray(ITEM_A).replace("/v/a.mkv", "/v/c.mkv"),
         "line 3: the output /o/a.mp4 is another item's"},
        {"an output that is a source",
         HEADER + ITEM_A + QByteArray(ITEM_B).replace("/o/b.mp4", "/v/a.mkv"),
         "the output /v/a.mkv is another item's"},
        {"a relative path", HEADER + ITEM_A + QByteArray(ITEM_B).replace("/v/b.mkv", "b.mkv"),
         "an absolute source and output"},
        {"a name taken for a resource",
         HEADER + ITEM_A + QByteArray(ITEM_B).replace("/v/b.mkv", ":b.mkv"),
         "an absolute source and output"},
        // A count is believed only as far as the file could hold it: nothing
        // is reserved for items that cannot be there.
        {"a count beyond any file",
         QByteArray(HEADER).replace("\"items\":2", "\"items\":99999999999") + ITEM_A + ITEM_B,
         "99999999999 items announced, more than the file holds"},
        {"a count far beyond this file",
         QByteArray(HEADER).replace("\"items\":2", "\"items\":100000000") + ITEM_A + ITEM_B,
         "100000000 items announced, more than the file holds"},
        {"a count of more lines than the file has",
         QByteArray(HEADER).replace("\"items\":2", "\"items\":10") + ITEM_A,
         "10 items announced, more than the file holds"},
    };
    for (const Case& test : cases) {
        const ManifestRead read = read_manifest(folder.write("bad.jsonl", test.text));
        // A spoiled manifest gives no manifest at all, not the items that could still be read.
        EXPECT_FALSE(read.manifest) << test.name;
        EXPECT_TRUE(read.error.contains(test.error))
            << test.name << ": " << read.error.toStdString();
    }
    // A file that does not exist is an error too, not an empty batch.
    EXPECT_TRUE(read_manifest(folder.file("none.jsonl")).error.contains("cannot read"));
}

// Outputs decided for a whole batch are those the attempts would choose,
// kept apart from each other and from every source.
TEST(Manifest, BatchOutputsAreDistinctAndNeverASource)
{
    TempFolder folder;
    // One letter is enough content, as outputs are planned from the paths and nothing is decoded.
    for (const char* name : {"x/clip.mkv", "y/clip.mkv", "x/b.mkv", "x/b.mp4", "z/a.mp4"})
        folder.write(name, "v");
    const EncodeSettings settings(Platform::Linux);
    EncodeSnapshot snapshot = settings.snapshot_encode();
    const QString out = folder.file("out");
    const auto path = [&](const char* name) { return folder.file(name); };
    // Four sources share one destination and compete for names there; the last has none and gets
    // the folder derived from its own.
    const std::vector<OutputPeer> peers{{path("x/clip.mkv"), out},
                                        {path("y/clip.mkv"), out},
                                        {path("x/b.mkv"), out},
                                        {path("x/b.mp4"), out},
                                        {path("z/a.mp4"), {}}};
    std::vector<PlannedOutput> planned = plan_batch_outputs(snapshot, peers);
    ASSERT_EQ(planned.size(), peers.size());
    // Both clips would be out/clip.mp4, so the name of the source's folder is put in front to tell
    // them apart.
    EXPECT_EQ(planned[0].output, out + "/x_clip.mp4");
    EXPECT_EQ(planned[1].output, out + "/y_clip.mp4");
    // These two come from the same folder, so its name would not help; each keeps its old
    // extension inside the new name instead.
    EXPECT_EQ(planned[2].output, out + "/b.mkv.mp4");
    EXPECT_EQ(planned[3].output, out + "/b.mp4.mp4");
    EXPECT_EQ(planned[4].output, path("z_converted/a.mp4"));

    // Beside its source with no suffix, a video would be its own output.
    snapshot.append_folder = false;
    // The planner still returns an entry for a refused source: an empty output with the reason in
    // refusal, so a caller has to look before using the path.
    planned = plan_batch_outputs(snapshot, {{path("z/a.mp4"), {}}});
    EXPECT_TRUE(planned[0].output.isEmpty());
    EXPECT_TRUE(planned[0].refusal.contains("it would be its own output"));
}

// A claim is seen as held while its holder refreshes it; once silent for a
// lease another process takes it over, and only one of two that try does.
TEST(Manifest, ClaimsHoldWhileFreshAndPassOnceSilent)
{
    // The steps build on each other: one holder takes the claim, a second is turned away, the
    // first goes silent, the second takes over, and the first then finds itself turned away.
    TempFolder folder;
    const QString output = folder.file("a.mp4");
    const ClaimLease lease{std::chrono::seconds(60)};
    EXPECT_FALSE(OutputClaim::live_holder(output, lease));

    ClaimHolder other;
    other.host = "node7";
    other.pid = 4242;
    other.job = "77";
    other.task = "3";
    // The tag does not appear in the text that names a holder; host, pid, job and task do.
    other.tag = "node7-4242";
    {
        // The claims live in this inner block, so both have ended when the folder is listed after
        // it.
        OutputClaim::Attempt held = OutputClaim::take(output, other, lease);
        ASSERT_EQ(held.outcome, OutputClaim::Outcome::Taken);
        EXPECT_EQ(OutputClaim::live_holder(output, lease), "node7 pid 4242 (job 77 task 3)");
        const OutputClaim::Attempt mine =
            OutputClaim::take(output, ClaimHolder::this_process(), lease);
        EXPECT_EQ(mine.outcome, OutputClaim::Outcome::HeldByOther);

        // The holder goes silent: its claim looks two leases old.
        QFile claim(claim_path(output));
        ASSERT_TRUE(claim.open(QIODevice::ReadWrite));
        // Freshness is read from the claim file's modification time. Set back by 120 seconds
        // against a lease of 60, the claim counts as silent although its file is still there.
        ASSERT_TRUE(claim.setFileTime(QDateTime::currentDateTime().addSecs(-120),
                                      QFileDevice::FileModificationTime));
        claim.close();
        EXPECT_FALSE(OutputClaim::live_holder(output, lease));
        OutputClaim::Attempt taken = OutputClaim::take(output, ClaimHolder::this_process(), lease);
        EXPECT_EQ(taken.outcome, OutputClaim::Outcome::TakenOver);
        // The new holder is told whom it took the claim from.
        EXPECT_EQ(taken.other, "node7 pid 4242 (job 77 task 3)");
        EXPECT_EQ(OutputClaim::take(output, other, lease).outcome,
                  OutputClaim::Outcome::HeldByOther);
        // Letting go normally removes the claim file. Here the file belongs to the new holder, and
        // removing it would open the output to a third process while the second still has it.
        held.claim.reset(); // the old holder lets go of what is no longer its own
        EXPECT_TRUE(QFile::exists(claim_path(output)));
    }
    // Every claim ended: nothing is left beside the output.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}
