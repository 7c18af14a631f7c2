#pragma once

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace kestu {

// A media file read with FFmpeg's own libraries, in this process: no tool is
// started, so a probe costs the reading of a header instead of loading the
// whole FFmpeg library set once more.
struct LibraryProbe {
    enum class Outcome {
        Read,       // the document holds the answer
        CannotOpen, // the libraries could not open or read the file (reason says why)
        TimedOut,   // the time-out passed while reading
    };
    Outcome outcome = Outcome::CannotOpen;
    // The members of ffprobe's JSON document (-show_format -show_streams, and
    // -show_chapters when asked) that this program reads, with the same
    // names, types and text forms ffprobe gives them.
    QJsonObject document;
    QString reason;
};

// Reads the file's container, streams and (with chapters) its chapters.
// Safe on any thread: every call has its own contexts. Only regular files
// are opened, and only through the file protocol.
LibraryProbe probe_with_library(const QString& path, std::chrono::milliseconds timeout,
                                bool chapters);

// Whether the first frame of a file's video decodes.
struct FirstFrameCheck {
    // Read: the file was opened and decoded, or tried.
    LibraryProbe::Outcome outcome = LibraryProbe::Outcome::CannotOpen;
    // Read: empty when a frame came out; else what went wrong, the
    // libraries' own error line when they wrote one (as `ffmpeg -v error`
    // shows it, without memory addresses). Otherwise why nothing was decoded.
    QString problem;
};

// Decodes the file's first video stream until a frame comes out.
FirstFrameCheck decode_first_frame(const QString& path, std::chrono::milliseconds timeout);

// Seconds of a file's first video stream as found by reading all of its
// packets (nothing is decoded): from its first frame to the end of its last.
// For files whose container only guesses its length (an elementary stream's
// length comes from its header's bit rate). Nothing when the file cannot be
// read to its end in time or holds no video.
std::optional<double> measured_video_length(const QString& path, std::chrono::milliseconds timeout);

// For tests: called with each path the libraries are about to open, on the
// probing thread. A reason returned makes them refuse the file as if they
// could not open it; nothing lets them go on. Set none to go back to normal.
using LibraryProbeHook = std::function<std::optional<QString>(const QString& path)>;
void set_library_probe_hook(LibraryProbeHook hook);

} // namespace kestu
