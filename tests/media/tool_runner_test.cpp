/*
 * Checks the layer that starts external programs, from cutting their output into lines to ending
 * them. LineSplitter turns chunks of bytes into lines; run_tool() waits for a program and returns
 * all its output; ToolProcess hands out lines while the program still runs. The last test covers
 * what the two ways of running share: a count of running tools and a call that kills them all.
 * Small shell scripts play the tools, and process states are read from the system, so these tests
 * need a Linux machine.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <thread>

#include <csignal>

#include "media/tool_runner.h"
#include "support/fake_tools.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// Feeds the chunks as separate reads would deliver them. finish() hands over what came after the
// last line end; without it "last without end" would be lost. It returns nothing when no text is
// left, so no extra empty line appears.
QStringList fed_in_chunks(const std::vector<QByteArray>& chunks)
{
    LineSplitter splitter;
    QStringList lines;
    for (const QByteArray& chunk : chunks) {
        for (const QByteArray& line : splitter.feed(chunk))
            lines << QString::fromUtf8(line);
    }
    if (auto last = splitter.finish())
        lines << QString::fromUtf8(*last);
    return lines;
}
} // namespace

TEST(LineSplitter, SplitsAtCrLfAndCrlfAcrossChunks)
{
    struct Case {
        std::vector<QByteArray> chunks;
        QStringList lines;
    };
    // A lone CR ends a line because ffmpeg rewrites its progress line that way. The splitter has
    // to remember a CR at the end of a chunk: an LF that comes next belongs to it, while a second
    // CR ends another, empty line.
    const std::vector<Case> cases = {
        {{"frame=1 time=00:00:01.00\rframe=2 time=00:00:02.00\r"},
         {"frame=1 time=00:00:01.00", "frame=2 time=00:00:02.00"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},
        {{"a\r", "\nb"}, {"a", "b"}}, // CRLF split between reads is one line end
        {{"a\r", "\r", "b"}, {"a", "", "b"}},
        {{"last without end"}, {"last without end"}},
        {{"a\n\nb\n"}, {"a", "", "b"}},
        {{"par", "tial", " line\n"}, {"partial line"}},
        {{""}, {}},
        {{"\r\n"}, {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fed_in_chunks(c.chunks), c.lines) << c.chunks.front().toStdString();
    EXPECT_EQ(split_lines("x\ry\r\nz"), QStringList({"x", "y", "z"}));
}

TEST(RunTool, CapturesOutputsAndExitStatus)
{
    TempFolder dir;
    const QString tool = fake_tool::printing(dir.path(), "tool", "out text", 3, "err text");
    const ToolRun separate = run_tool(tool, {});
    // Started and succeeded are different things: a tool that ran and returned 3 has started, and
    // its output is kept, but it did not succeed.
    EXPECT_TRUE(separate.started);
    EXPECT_EQ(separate.exit_code, 3);
    EXPECT_EQ(separate.out, "out text");
    EXPECT_EQ(separate.err, "err text");
    EXPECT_FALSE(separate.succeeded());

    ToolOptions merged;
    merged.merge_stderr = true;
    const ToolRun both = run_tool(tool, {}, merged);
    // Only the presence of both texts is checked, not their order. The separate error text must
    // then be empty, so nothing is reported twice.
    EXPECT_TRUE(both.out.contains("out text") && both.out.contains("err text"));
    EXPECT_TRUE(both.err.isEmpty());
}

TEST(RunTool, ArgumentsAreNeverInterpretedByAShell)
{
    TempFolder dir;
    const QString tool =
        fake_tool::script(dir.path(), "echoargs", "for a in \"$@\"; do echo \"[$a]\"; done");
    // A shell would run the first argument, split the second and expand the third into file names.
    // The brackets around each one show where an argument begins and ends.
    const ToolRun run = run_tool(tool, {"$(touch injected)", "a b", "*"});
    EXPECT_EQ(split_lines(run.out), QStringList({"[$(touch injected)]", "[a b]", "[*]"}));
    EXPECT_FALSE(QFile::exists(dir.file("injected")));
}

TEST(RunTool, TimeOutKillsAndMissingToolDoesNotStart)
{
    TempFolder dir;
    ToolOptions options;
    options.timeout = std::chrono::milliseconds(200);
    const ToolRun hung = run_tool(fake_tool::hanging(dir.path(), "hang"), {}, options);
    EXPECT_TRUE(hung.started);
    EXPECT_TRUE(hung.timed_out);
    EXPECT_FALSE(hung.succeeded());

    // What the tool started ends with it.
    const QString child_pid = dir.file("child.pid");
    ToolOptions longer;
    // Long enough for the script to start its child and write down the number before it is killed.
    longer.timeout = std::chrono::seconds(2);
    // The script starts a sleep in the background, stores its process number and waits for it.
    // Killing only the script would leave that sleep running for five minutes.
    const ToolRun parent = run_tool(
        fake_tool::script(dir.path(), "parent",
                          QStringLiteral("sleep 300 & echo $! > '%1'; wait").arg(child_pid)),
        {}, longer);
    EXPECT_TRUE(parent.timed_out);
    QFile pid_file(child_pid);
    ASSERT_TRUE(pid_file.open(QIODevice::ReadOnly));
    const pid_t child = pid_file.readAll().trimmed().toInt();
    // Must hold before the number is used: text that is no number gives 0, and kill() with 0
    // addresses the test's own process group.
    ASSERT_GT(child, 0);
    // Killed, then reaped by init: gone once the kernel says so.
    EXPECT_TRUE(wait_until([&] { return ::kill(child, 0) != 0; }));

    const ToolRun missing = run_tool(dir.file("nothing-here"), {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.isEmpty());
}

TEST(ToolProcess, ReadsMergedLinesAsTheyArriveAndReportsTheExit)
{
    TempFolder dir;
    // One output with every kind of line end: LF, CR, CRLF and none at all. The error text is
    // written first, so in the merged stream it must also be read first.
    const QString tool = fake_tool::script(
        dir.path(), "progress", "printf 'err\\n' >&2; printf 'one\\rtwo\\r\\nthree'; exit 4");
    ToolProcess process;
    QString error;
    ASSERT_TRUE(process.start(tool, {}, ConsoleMode::Hidden, &error)) << error.toStdString();
    QStringList lines;
    // read_line() waits for the next line and returns nothing once the output has ended; the exit
    // code is asked for after that.
    while (auto line = process.read_line())
        lines << *line;
    EXPECT_EQ(lines, QStringList({"err", "one", "two", "three"}));
    EXPECT_EQ(process.wait_for_exit(), 4);
}

TEST(ToolProcess, ReadsEachChannelApartWhenAsked)
{
    TempFolder dir;
    // Standard error alone for a while, then both; each ends without a line end.
    const QString tool = fake_tool::script(
        dir.path(), "report",
        "printf 'e1\\re2\\r\\n' >&2; sleep 0.3; printf 'o1\\no2\\r\\n'; printf 'e3' >&2; "
        "printf 'o3'; exit 3");
    ToolProcess process;
    QString error;
    ASSERT_TRUE(
        process.start(tool, {}, ConsoleMode::Hidden, &error, ToolProcess::Channels::Separate))
        << error.toStdString();
    QStringList output;
    QStringList errors;
    // Silent on standard output for a while: standard error still comes
    // through, and a wake that asks for nothing changes nothing.
    while (auto line = process.next_line([] { return false; }))
        (line->channel == ToolChannel::Output ? output : errors) << line->text;
    EXPECT_EQ(output, QStringList({"o1", "o2", "o3"}));
    EXPECT_EQ(errors, QStringList({"e1", "e2", "e3"}));
    EXPECT_EQ(process.wait_for_exit(), 3);
}

TEST(ToolProcess, SilentToolWithChannelsApartIsLookedInOn)
{
    TempFolder dir;
    const QString hanging = fake_tool::hanging(dir.path(), "tool");
    ToolProcess process;
    ASSERT_TRUE(
        process.start(hanging, {}, ConsoleMode::Hidden, nullptr, ToolProcess::Channels::Separate));
    // The wake's look comes back as an empty line, so a force stop reaches
    // a tool that prints nothing.
    const std::optional<ToolLine> looked = process.next_line([] { return true; });
    ASSERT_TRUE(looked.has_value());
    EXPECT_TRUE(looked->text.isEmpty());
    process.kill();
    // A tool ended by kill() has no exit code of its own and reports -1.
    EXPECT_EQ(process.wait_for_exit(), -1);
    EXPECT_FALSE(process.next_line().has_value());
}

TEST(ToolProcess, SuspendStopsTheProcessAndKillEndsIt)
{
    TempFolder dir;
    const QString tool =
        fake_tool::script(dir.path(), "ticker", "while true; do echo tick; sleep 0.05; done");
    ToolProcess process;
    ASSERT_TRUE(process.start(tool, {}, ConsoleMode::Default, nullptr));
    // The first line shows that the script is really running before it is suspended.
    ASSERT_TRUE(process.read_line().has_value());

    const auto state = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.pid()));
        stat.open(QIODevice::ReadOnly);
        // The state letter follows the program name, which stands in brackets and may itself
        // contain spaces or brackets. Cutting after the last ")" avoids both: "4242 (ticker) T 1"
        // gives "T", the letter for a stopped process.
        return QString::fromLatin1(stat.readAll()).section(u')', -1).trimmed().left(1);
    };
    suspend(process.pid());
    // The signal takes effect a little later, so the state is polled rather than read once.
    EXPECT_TRUE(wait_until([&] { return state() == "T"; }, std::chrono::seconds(1)))
        << state().toStdString();
    resume(process.pid());
    ASSERT_TRUE(process.read_line().has_value());
    process.kill();
    EXPECT_NE(process.wait_for_exit(), 0);
    EXPECT_FALSE(process.read_line().has_value());
}

TEST(ToolProcess, MissingToolFailsToStart)
{
    ToolProcess process;
    QString error;
    EXPECT_FALSE(process.start("/nonexistent/tool", {}, ConsoleMode::Default, &error));
    EXPECT_FALSE(error.isEmpty());
    // Reading from a process that never started must end at once instead of waiting for output.
    EXPECT_FALSE(process.read_line().has_value());
}

TEST(ToolRunner, EveryRunningToolCanBeKilledAtOnceEvenWhenSuspended)
{
    TempFolder dir;
    const QString hanging = fake_tool::hanging(dir.path(), "tool");
    ToolProcess suspended;
    ASSERT_TRUE(suspended.start(hanging, {}, ConsoleMode::Hidden, nullptr));
    // A stopped process does not act on ordinary signals until it continues, so ending it takes
    // more than a polite request.
    suspend(suspended.pid());
    ToolRun waited;
    // run_tool() blocks until its tool ends, hence the thread. `waited` is written there and read
    // only after join().
    std::thread waiting([&] { waited = run_tool(hanging, {}); });
    // Both tools must be counted as running before the kill; one that started later would be
    // missed, and join() would then wait without end.
    EXPECT_TRUE(wait_until([] { return running_tool_count() >= 2; }));

    kill_running_tools();
    waiting.join();
    EXPECT_FALSE(waited.succeeded());
    // Being killed from outside must not look like a time-out, or a caller could take it for a
    // slow tool.
    EXPECT_FALSE(waited.timed_out);
    EXPECT_FALSE(suspended.read_line());
    EXPECT_EQ(suspended.wait_for_exit(), -1);
    // Both tools have been waited for by now, so neither may still be counted.
    EXPECT_EQ(running_tool_count(), 0u);
}
