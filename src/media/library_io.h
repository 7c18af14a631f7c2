#pragma once

// What the in-process readers of media files share: opening a local file
// with FFmpeg's libraries under a deadline, the libraries' log lines, and
// owners for their objects. For the media layer's own files only.

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

#include "media/library_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kestu::libav {

using Clock = std::chrono::steady_clock;

// Read by the libraries' interrupt callback, on the thread that reads.
struct Deadline {
    Clock::time_point end;
    bool passed = false;
};

// The interrupt callback: true once the deadline has passed.
int interrupt_when_late(void* opaque);

// The error lines the libraries write on one thread.
struct ErrorLines {
    QStringList lines;
    QString partial;
    int print_prefix = 1;
};

// Collects the error lines written on this thread while it lives. The
// libraries log through one process-wide callback; lines written on a
// thread without a collector are dropped.
class CollectErrors {
public:
    CollectErrors();
    ~CollectErrors();
    CollectErrors(const CollectErrors&) = delete;
    CollectErrors& operator=(const CollectErrors&) = delete;

    QStringList lines() const;

private:
    ErrorLines m_errors;
    ErrorLines* m_outer;
};

QString error_text(int code);

// "the decode timed out after 2.5 seconds"'s number.
QString seconds_of(std::chrono::milliseconds timeout);

// A library line without the object's address ("[h264 @ 0x55…]").
QString without_addresses(QString line);

struct CloseInput {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, CloseInput>;

struct FreeDecoder {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FreePacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Decoder = std::unique_ptr<AVCodecContext, FreeDecoder>;
using Packet = std::unique_ptr<AVPacket, FreePacket>;
using Frame = std::unique_ptr<AVFrame, FreeFrame>;

struct Opened {
    Input input;
    LibraryProbe::Outcome outcome = LibraryProbe::Outcome::CannotOpen;
    QString reason;
};

// Opens the file and reads its stream parameters as ffprobe and ffmpeg do
// (every program of a transport stream, the stream information found).
// Only regular files, only through the file protocol. A probe's open goes
// through the test hook (which may refuse the file); a measurement's does
// not.
Opened open_media(const QString& path, Deadline& deadline, bool probing = true);

} // namespace kestu::libav
