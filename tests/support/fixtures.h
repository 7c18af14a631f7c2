#pragma once

#include <QString>

namespace kestu::test {

// Small real media made once per build folder with the system's ffmpeg.
enum class Fixture {
    H264Aac,     // "h264_aac.mp4": 160x120 H.264 at 25 fps with AAC stereo, 1 s
    AudioOnly,   // "audio_only.mp4": AAC only, 1 s
    HevcMkv,     // "hevc.mkv": 160x120 HEVC with AAC in Matroska, 1 s
    SubtitleMkv, // "subtitle_streams.mkv": H.264 + AAC + two subtitle streams (eng, untagged), 1 s
};

// Path of the fixture, made on first use (safe across parallel test programs).
QString fixture(Fixture which);

// The system tools linked beside the built program.
QString system_ffmpeg();
QString system_ffprobe();

} // namespace kestu::test
