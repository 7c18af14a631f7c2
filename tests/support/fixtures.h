#pragma once

#include <QString>

#include <functional>

namespace kestu::test {

// Small real media made once per build folder with the system's ffmpeg.
enum class Fixture {
    H264Aac,     // "h264_aac.mp4": 160x120 H.264 at 25 fps with AAC stereo, 1 s
    AudioOnly,   // "audio_only.mp4": AAC only, 1 s
    HevcMkv,     // "hevc.mkv": 160x120 HEVC with AAC in Matroska, 1 s
    SubtitleMkv, // "subtitle_streams.mkv": H.264 + AAC + two subtitle streams (eng, untagged), 1 s
    // Traits of real footage, each in a small file:
    Interlaced, // "interlaced.mpg": MPEG-2 320x240, top field first, with MP2, 1 s
    Surround,   // "surround.mkv": H.264 160x120 with 5.1 AC-3, 1 s
    Chapters,   // "chapters.mp4": H.264 + AAC, 2 s in two chapters of 1 s
    TenBit,     // "ten_bit.mkv": HEVC 10-bit 160x120, no audio, 1 s
    TenFps,     // "ten_fps.mp4": H.264 160x120 at 10 fps, no audio, 1 s
    SixtyFps,   // "sixty_fps.mp4": H.264 160x120 at 60 fps, no audio, 1 s
    Portrait,   // "portrait.mp4": H.264 320x240 with 4:3 pixels, turned 90° for display, 1 s
    Webm,       // "vp9_opus.webm": VP9 + Opus 160x120, 1 s
    MovText,    // "mov_text.mp4": H.264 + AAC + a mov_text subtitle (eng), 1 s
    LongCue,    // "long_cue.mp4": H.264 + AAC, 4 s, one mov_text cue from 0.5 s to 3.8 s
    LongCueAss, // "long_cue_ass.mkv": the same in Matroska, the cue in ASS
    Mpeg1Es,    // "mpeg1_es.mpg": MPEG-1 video alone, no container, 3 s at 25 fps; its header
                // makes the probe guess a length of a few milliseconds
    Vfr,        // "vfr.mp4": H.264 + AAC, 4 s, 130 frames at 60, 30 and 20 fps on a 1/60 s step
};

// Path of the fixture, made on first use (safe across parallel test programs).
QString fixture(Fixture which);
// Copies the fixture to path, parents created; returns the path.
QString put_fixture(const QString& path, Fixture which = Fixture::H264Aac);

// A file of the tests' own, kept with the fixtures under `name`: `make`
// writes it to the path it is given the first time any test program asks.
QString made_once(const QString& name, const std::function<void(const QString& path)>& make);

// The system tools linked beside the built program.
QString system_ffmpeg();
QString system_ffprobe();

} // namespace kestu::test
