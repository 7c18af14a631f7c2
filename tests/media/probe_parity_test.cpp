// The in-process probe against ffprobe itself, over every kind of file the
// tests use: each field the program reads must be the same, and so must the
// summaries and details built from them.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <sys/stat.h>

#include <future>
#include <memory>

#include "media/library_probe.h"
#include "media/probe.h"
#include "support/fixtures.h"
#include "support/probe_hook.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

namespace {

// One file to probe. The name labels failures in the test output; `readable` is the expected
// outcome of opening it, not of decoding it.
struct Sample {
    QString name;
    QString path;
    bool readable = true; // the libraries open it (ffprobe too)
};

// Runs ffmpeg with the given arguments, the output path last among them. `-y` overwrites without a
// question that nobody would answer. Standard error is merged into the output, so the exception
// carries ffmpeg's own reason.
void make_with_ffmpeg(const QStringList& args)
{
    const ProgramRun run =
        run_program(system_ffmpeg(), QStringList{"-hide_banner", "-v", "error", "-y"} + args,
                    RunOptions().merged().within(2min));
    if (run.exit_code != 0)
        throw std::runtime_error("ffmpeg could not make a sample: " + run.out.toStdString());
}

// Writes the leading share of the source's bytes, rounded down: 0.6 of 1001 bytes keeps 600.
// Returns the target so that the call can stand inside a list entry.
QString first_part(const QString& source, const QString& target, double share)
{
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    QFile out(target);
    out.open(QIODevice::WriteOnly);
    out.write(bytes.left(static_cast<qsizetype>(static_cast<double>(bytes.size()) * share)));
    return target;
}

// Every fixture, the containers only some tests make (MOV, AVI, MPEG-TS, a
// raw stream without a length, cover art), and files that are cut short,
// damaged or no media at all. The media are made once per build folder, the
// rest once per test program.
const std::vector<Sample>& samples()
{
    // Held by pointer and not deleted here, so the paths in the list stay valid until the program
    // ends, in whatever order other statics are destroyed.
    static TempFolder* dir = new TempFolder;
    // Built by the first caller. C++ makes other threads wait for the initialisation of a local
    // static, so tests may call samples() from several threads; later calls return the same list
    // in the same order, which the tests rely on when they match results by index.
    static const std::vector<Sample> all = [] {
        std::vector<Sample> list;
        for (const Fixture which :
             {Fixture::H264Aac, Fixture::AudioOnly, Fixture::HevcMkv, Fixture::SubtitleMkv,
              Fixture::Interlaced, Fixture::Surround, Fixture::Chapters, Fixture::TenBit,
              Fixture::TenFps, Fixture::SixtyFps, Fixture::Portrait, Fixture::Webm,
              Fixture::MovText}) {
            const QString path = fixture(which);
            list.push_back({QFileInfo(path).fileName(), path});
        }
        const QString mp4 = fixture(Fixture::H264Aac);
        // Appends the output path as ffmpeg's last argument. The "parity_" prefix keeps these
        // files apart from others made under the same plain name.
        const auto made = [](const QString& name, const QStringList& args) {
            return made_once("parity_" + name, [&args](const QString& path) {
                make_with_ffmpeg(args + QStringList{path});
            });
        };
        list.push_back({"copy.mov", made("copy.mov", {"-i", mp4, "-c", "copy"})});
        list.push_back({"copy.ts", made("copy.ts", {"-i", mp4, "-c", "copy"})});
        list.push_back(
            {"mpeg4.avi", made("mpeg4.avi", {"-i", mp4, "-c:v", "mpeg4", "-c:a", "pcm_s16le"})});
        // A bare H.264 stream needs start codes instead of the length prefixes used in MP4, which
        // is what the bitstream filter converts. With no container around it, there is no stored
        // duration.
        list.push_back(
            {"raw.h264", made("raw.h264", {"-i", mp4, "-map", "0:v", "-c", "copy", "-bsf:v",
                                           "h264_mp4toannexb", "-f", "h264"})});
        const QString cover =
            made("cover.png", {"-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1"});
        // Both inputs are mapped, so the film is video stream 0 and the picture video stream 1.
        // Marking the latter as attached_pic gives the comparison of dispositions a file where
        // that flag is set.
        list.push_back({"cover_art.mp4",
                        made("cover_art.mp4", {"-i", mp4, "-i", cover, "-map", "0", "-map", "1",
                                               "-c:v:0", "copy", "-c:a", "copy", "-c:v:1", "png",
                                               "-disposition:v:1", "attached_pic"})});
        // Matroska can be read from the front, so this one is still expected to open although its
        // last 40 percent is gone.
        list.push_back({"cut_short.mkv",
                        first_part(fixture(Fixture::HevcMkv), dir->file("cut_short.mkv"), 0.6)});
        // Its index is at the end: nothing to open without it.
        list.push_back({"cut_short.mp4", first_part(mp4, dir->file("cut_short.mp4"), 0.6), false});
        list.push_back(
            {"text.mp4", dir->write("text.mp4", "not a video, only some text\n"), false});
        list.push_back({"empty.mkv", dir->write("empty.mkv"), false});
        return list;
    }();
    return all;
}

// ffprobe's own document, as the program asks for the details.
QJsonObject ffprobe_document(const QString& path)
{
    // Output that is not JSON becomes an empty object here, without an error. The caller has to
    // check for that before it compares anything.
    const ProgramRun run =
        run_program(system_ffprobe(), {"-v", "error", "-print_format", "json", "-show_format",
                                       "-show_streams", "-show_chapters", path});
    return QJsonDocument::fromJson(run.out.toUtf8()).object();
}

// Writes a value for a failure message. QJsonDocument takes only arrays and objects at its top
// level, hence the array around it: the number 25 shows as [25] and the string as ["25"], so a
// difference in type is visible too. An absent value is named apart, since inside an array it
// would read as null.
QString shown(const QJsonValue& value)
{
    if (value.isUndefined())
        return QStringLiteral("(absent)");
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// Every member of the document the program reads, where the two differ.
QStringList differences(const QJsonObject& expected, const QJsonObject& actual)
{
    QStringList found;
    // Values must agree in type as well as content: 48000 and "48000" differ. A key that both
    // documents lack gives two undefined values, which are equal, so a field that ffprobe leaves
    // out must be left out in process too.
    const auto compare = [&found](const QString& where, const QJsonValue& a, const QJsonValue& b) {
        if (a != b)
            found << QStringLiteral("%1: ffprobe %2, in process %3").arg(where, shown(a), shown(b));
    };
    const QJsonObject format_a = expected.value("format").toObject();
    const QJsonObject format_b = actual.value("format").toObject();
    for (const char* key : {"format_name", "bit_rate", "duration"})
        compare(QStringLiteral("format.%1").arg(key), format_a.value(key), format_b.value(key));
    // Only the number of chapters is compared here, not their times or titles.
    compare("chapters", static_cast<int>(expected.value("chapters").toArray().size()),
            static_cast<int>(actual.value("chapters").toArray().size()));

    const QJsonArray streams_a = expected.value("streams").toArray();
    const QJsonArray streams_b = actual.value("streams").toArray();
    compare("streams", static_cast<int>(streams_a.size()), static_cast<int>(streams_b.size()));
    // A different number of streams has already been noted above. Stopping at the shorter list
    // keeps the index valid in both and still shows how the shared streams differ.
    for (qsizetype i = 0; i < std::min(streams_a.size(), streams_b.size()); ++i) {
        const QJsonObject a = streams_a[i].toObject();
        const QJsonObject b = streams_b[i].toObject();
        const QString at = QStringLiteral("streams[%1].").arg(i);
        for (const char* key :
             {"index", "codec_type", "codec_name", "width", "height", "pix_fmt", "field_order",
              "avg_frame_rate", "r_frame_rate", "sample_aspect_ratio", "bit_rate", "channels",
              "channel_layout", "sample_rate", "duration", "nb_frames"})
            compare(at + key, a.value(key), b.value(key));
        for (const char* key : {"default", "forced", "attached_pic"})
            compare(at + "disposition." + key, a.value("disposition").toObject().value(key),
                    b.value("disposition").toObject().value(key));
        for (const char* key : {"language", "title", "rotate"})
            compare(at + "tags." + key, a.value("tags").toObject().value(key),
                    b.value("tags").toObject().value(key));
        // Takes the first side data entry that has a rotation, wherever it stands in the list, so
        // the order of other entries does not matter. A stream without one gives undefined, which
        // matches only a stream that has none either.
        const auto rotation = [](const QJsonObject& stream) {
            for (const QJsonValue& entry : stream.value("side_data_list").toArray()) {
                if (entry.toObject().contains("rotation"))
                    return entry.toObject().value("rotation");
            }
            return QJsonValue(QJsonValue::Undefined);
        };
        compare(at + "side_data_list.rotation", rotation(a), rotation(b));
    }
    return found;
}

// What the program's probes answer about one file (the quick probe and the
// full document are made of the same readings), with their Debug Log lines.
struct Answers {
    std::optional<MediaSummary> summary;
    DetailsProbe details;
    std::optional<double> duration;
    QStringList debug;
};

Answers answers_of(const QString& path)
{
    Answers answers;
    // The callback writes into the local `answers`, which is declared first and so outlives the
    // probe. The three calls below run in a fixed order, so the debug lines of two runs can be
    // compared as lists.
    const MediaProbe probe(system_ffprobe(),
                           [&answers](const QString& line) { answers.debug << line; });
    answers.summary = probe.ffprobe_info(path);
    answers.details = probe.probe_details(path);
    answers.duration = probe.get_video_duration(path);
    return answers;
}

// Lines as they compare between two runs: without the fallback lines and
// without the memory addresses ffprobe's own lines carry.
QStringList comparable(const QStringList& lines)
{
    // Turns "[hevc @ 0x55d0c0] message" into "[hevc] message". Addresses change from run to run,
    // so the lines would otherwise never match.
    static const QRegularExpression address(QStringLiteral(" @ 0x[0-9a-fA-F]+\\]"));
    QStringList kept = without_fallback_lines(lines);
    for (QString& line : kept)
        line.replace(address, QStringLiteral("]"));
    return kept;
}

} // namespace

TEST(ProbeParity, EveryFieldTheProgramReadsIsFfprobes)
{
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name.toStdString());
        const LibraryProbe library = probe_with_library(sample.path, 30s, true);
        // The outcome is checked for the unreadable samples too: opening the text file would be as
        // much a failure as refusing a good one.
        EXPECT_EQ(library.outcome == LibraryProbe::Outcome::Read, sample.readable)
            << library.reason.toStdString();
        if (!sample.readable)
            continue;
        const QJsonObject ffprobe = ffprobe_document(sample.path);
        // Without this, a failed ffprobe run would show up as a long list of differing fields
        // instead of its real cause.
        ASSERT_FALSE(ffprobe.isEmpty());
        const QStringList found = differences(ffprobe, library.document);
        EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
        // What the program builds from the document.
        EXPECT_EQ(source_details_from(library.document), source_details_from(ffprobe));
    }
}

TEST(ProbeParity, ProbesAnswerAsWhenFfprobeIsAsked)
{
    std::vector<Answers> in_process;
    {
        // Refuses nothing and only records which paths are opened. The block ends its life before
        // the refusing hook below is set.
        const ProbeHook seen;
        for (const Sample& sample : samples())
            in_process.push_back(answers_of(sample.path));
        // answers_of() probes three times, and each probe must try the libraries once, even for
        // files they cannot open: 22 samples make 66 openings.
        EXPECT_EQ(seen.opened().size(), 3 * samples().size());
    }
    // ffprobe is asked about all of them at once: each run is mostly its start.
    std::vector<std::future<Answers>> asking;
    {
        // Refuses every path, so the same calls now get their answers from ffprobe.
        const ProbeHook refused(ProbeHook::all());
        // The path is copied into each task, so the task does not depend on the loop variable.
        for (const Sample& sample : samples())
            asking.push_back(
                std::async(std::launch::async, [path = sample.path] { return answers_of(path); }));
        // The hook must stay in place until the last task is done; a task that ran after the block
        // would probe in process and compare the libraries with themselves.
        for (auto& answers : asking)
            answers.wait();
    }
    for (std::size_t i = 0; i < samples().size(); ++i) {
        const Sample& sample = samples()[i];
        SCOPED_TRACE(sample.name.toStdString());
        const Answers& mine = in_process[i];
        // A future gives its result only once, so it is taken into a local before the comparisons.
        const Answers asked = asking[i].get();
        EXPECT_EQ(mine.summary, asked.summary);
        EXPECT_EQ(mine.details.details, asked.details.details);
        EXPECT_EQ(mine.details.failure, asked.details.failure);
        EXPECT_EQ(mine.details.final, asked.details.final);
        EXPECT_EQ(mine.duration, asked.duration);
        // The same lines, but for saying when ffprobe was asked: only for
        // the files the libraries cannot open.
        EXPECT_EQ(comparable(mine.debug), comparable(asked.debug));
        // Counts the fallback lines by what removing them takes away. An unreadable file has
        // three, one from each probe in answers_of(); a readable one must have none, which shows
        // that ffprobe was not asked.
        EXPECT_EQ(mine.debug.size() - without_fallback_lines(mine.debug).size(),
                  sample.readable ? 0 : 3)
            << mine.debug.join('\n').toStdString();
    }
}

TEST(ProbeParity, FileTheLibrariesCannotOpenIsAskedOfFfprobeAndTheDebugLogSaysSo)
{
    const TempFolder dir;
    {
        // Not media: ffprobe's answer and reason, after the line that says
        // ffprobe was asked.
        const QString text = dir.write("notes.mp4", "just words");
        QStringList debug;
        const MediaProbe probe(system_ffprobe(), [&debug](const QString& line) { debug << line; });
        const DetailsProbe details = probe.probe_details(text);
        EXPECT_FALSE(details.details);
        EXPECT_TRUE(details.final);
        EXPECT_EQ(details.failure, "Invalid data found when processing input");
        // The order matters: first the line that explains why ffprobe is asked, then the error
        // with ffprobe's own reason.
        EXPECT_EQ(debug,
                  QStringList({fallback_line(text, "Invalid data found when processing input"),
                               "probe_details error: " + text
                                   + ": Invalid data found when processing input"}));
    }
    {
        // A file the libraries refuse (the test's hook stands in for a
        // reason of theirs): ffprobe gives the same details.
        const QString video = fixture(Fixture::SubtitleMkv);
        // Only this one path is refused.
        const ProbeHook refused([&video](const QString& path) { return path == video; });
        QStringList debug;
        const MediaProbe probe(system_ffprobe(), [&debug](const QString& line) { debug << line; });
        const DetailsProbe details = probe.probe_details(video);
        ASSERT_TRUE(details.details);
        EXPECT_EQ(details.details, source_details_from(ffprobe_document(video)));
        // A successful answer from ffprobe adds no line of its own, so the fallback line stands
        // alone.
        EXPECT_EQ(debug, QStringList{fallback_line(video, "refused by the test")});
    }
    {
        // A FIFO would hold the open itself: ffprobe, which can be killed
        // at the time-out, is asked instead.
        const QString fifo = dir.file("pipe.mp4");
        // Nothing ever writes to this pipe, so opening it for reading would wait without end. The
        // type of the file has to be found out before it is opened.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QStringList debug;
        const MediaProbe probe(system_ffprobe(), [&debug](const QString& line) { debug << line; });
        // The short limit keeps the test quick. It also appears in the message in seconds: 300ms
        // becomes 0.3.
        EXPECT_FALSE(probe.ffprobe_info(fifo, 300ms));
        EXPECT_EQ(debug,
                  QStringList({fallback_line(fifo, "not a regular file"),
                               "ffprobe_info error: timed out after 0.3 seconds on " + fifo}));
    }
}

TEST(ProbeParity, InProcessProbeGivesUpAtItsTimeOutWithoutAskingFfprobe)
{
    const QString video = fixture(Fixture::H264Aac);
    // A limit of zero has already passed when the probe starts, so the result does not depend on
    // how fast the machine reads the file.
    EXPECT_EQ(probe_with_library(video, 0ms, true).outcome, LibraryProbe::Outcome::TimedOut);
    QStringList debug;
    const MediaProbe probe(system_ffprobe(), [&debug](const QString& line) { debug << line; });
    EXPECT_FALSE(probe.ffprobe_info(video, 0ms));
    // The full probe reports its time-out only through the empty document; the list of lines below
    // has no entry for it.
    EXPECT_TRUE(probe.ffprobe_full_info(video, 0ms).isEmpty());
    // The first limit is zero and must fail; the second, five seconds, is the one for the retry.
    EXPECT_EQ(probe.get_video_duration(video, 0ms, 5s), 1.0); // the retry answers
    // No fallback line is among these. A time-out is a final answer in process and does not lead
    // to ffprobe, which would only take more time on the same file.
    EXPECT_EQ(debug, QStringList({"ffprobe_info error: timed out after 0 seconds on " + video,
                                  "ffprobe duration timed out for " + video
                                      + ", retrying with longer timeout..."}));
}

TEST(ProbeParity, FirstFrameDecodesInProcessWhereFfmpegDecodesIt)
{
    const TempFolder dir;
    // A video whose first pictures are overwritten: it opens, but does not decode.
    const QString damaged = dir.file("damaged.mp4");
    QFile::copy(fixture(Fixture::HevcMkv), dir.file("source.mkv"));
    // The streams are copied, not encoded again. ffmpeg writes the index of an MP4 at the end by
    // default, so the bytes overwritten below belong to the pictures and the file still opens.
    make_with_ffmpeg({"-i", dir.file("source.mkv"), "-c", "copy", damaged});
    {
        // The block closes the file, so the overwritten bytes are on disk before other programs
        // read it.
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Bytes 100 to 3099 are replaced. The start stays as it was, so the file is still
        // recognised as MP4.
        file.seek(100);
        file.write(QByteArray(3000, 'Z'));
    }
    std::vector<Sample> cases = samples();
    // Keeps the default `readable`: this file opens, and only decoding it fails.
    cases.push_back({"damaged.mp4", damaged});
    std::vector<std::future<ProgramRun>> ffmpeg_runs;
    // ffmpeg decodes one picture of the first video stream and discards it. A file with sound only
    // has no such stream, so ffmpeg fails there, and the in-process check must name a problem too
    // although it opens the file.
    for (const Sample& sample : cases)
        ffmpeg_runs.push_back(std::async(std::launch::async, [path = sample.path] {
            return run_program(system_ffmpeg(),
                               {"-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-frames:v",
                                "1", "-f", "null", "-"},
                               RunOptions().merged());
        }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        const ProgramRun ffmpeg = ffmpeg_runs[i].get();
        // ffmpeg can report a decoding error and still exit with 0. With errors merged into the
        // output, a run counts as decoded only if it printed nothing as well.
        const bool ffmpeg_decodes = ffmpeg.exit_code == 0 && ffmpeg.out.trimmed().isEmpty();
        const FirstFrameCheck check = decode_first_frame(cases[i].path, 60s);
        const QString& problem = check.problem;
        // Two separate answers: the outcome says whether the file could be opened and read, the
        // problem whether a picture came out of it.
        EXPECT_EQ(check.outcome == LibraryProbe::Outcome::Read, cases[i].readable);
        EXPECT_EQ(problem.isEmpty(), ffmpeg_decodes)
            << "in process: " << problem.toStdString() << "\nffmpeg: " << ffmpeg.out.toStdString();
        EXPECT_FALSE(problem.contains(" @ 0x")) << problem.toStdString();
    }
    // What the check says of the damaged one is the decoder's own line.
    const FirstFrameCheck check = decode_first_frame(damaged, 60s);
    EXPECT_TRUE(check.problem.startsWith("[hevc]")) << check.problem.toStdString();
}

TEST(ProbeParity, ProbesOnManyThreadsAtOnceAnswerAsOneByOne)
{
    // The reference, made before any thread starts.
    std::vector<QJsonObject> one_by_one;
    for (const Sample& sample : samples())
        one_by_one.push_back(probe_with_library(sample.path, 30s, true).document);
    std::vector<std::future<std::vector<QJsonObject>>> threads;
    // Each thread goes through the whole list three times, so 4 × 3 × 22 = 264 documents are
    // compared. All threads start with the same file, which makes them likely to meet in it.
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::async(std::launch::async, [] {
            std::vector<QJsonObject> documents;
            for (int round = 0; round < 3; ++round) {
                for (const Sample& sample : samples()) {
                    // Decoding is mixed in between the probes, so that opening and decoding also
                    // overlap across threads. Only the documents are kept.
                    documents.push_back(probe_with_library(sample.path, 30s, true).document);
                    (void)decode_first_frame(sample.path, 30s);
                }
            }
            return documents;
        }));
    }
    for (auto& thread : threads) {
        const std::vector<QJsonObject> documents = thread.get();
        // Every round follows the order of samples(), so the remainder finds the matching
        // reference: with 22 samples, document 45 belongs to sample 1 of the third round.
        for (std::size_t i = 0; i < documents.size(); ++i)
            EXPECT_EQ(documents[i], one_by_one[i % one_by_one.size()])
                << samples()[i % one_by_one.size()].name.toStdString();
    }
}
