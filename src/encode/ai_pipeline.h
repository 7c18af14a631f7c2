#pragma once

#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "encode/command_builder.h"
#include "encode/encode_result.h"
#include "encode/tool_job.h"
#include "media/ai_models.h"
#include "media/source_details.h"

namespace kestu {

// ---------------------------------------------------- rules of the AI path

// Where the frames and the audio copy live while an item runs.
struct AiTempPaths {
    QString root;      // "{source name without its extension}_ai_tmp" in the destination
    QString frames;    // source frames
    QString frames_up; // enlarged frames
    QString audio;     // audio copy
};
AiTempPaths ai_temp_paths(const QString& dest_folder, const QString& src_file);

// Numbered PNG frames inside a frames folder.
QString frame_pattern(const QString& frames_folder);

// Frame rate text of the source's video stream ("30" when the probe does not
// tell): avg_frame_rate, or r_frame_rate when the average is missing or
// empty; "0/0" counts as not telling.
QString ai_frame_rate(const std::optional<StreamDetails>& video);

QStringList build_frame_extraction_command(const QString& ffmpeg, const QStringList& clip_args,
                                           const QString& src_file, const QString& prefilter,
                                           const QString& frames_folder);
QStringList build_audio_extraction_command(const QString& ffmpeg, const QStringList& clip_args,
                                           const QString& src_file, const QString& audio_file);
QStringList build_ai_engine_command(const QString& engine, const QString& frames_folder,
                                    const QString& frames_up_folder, int scale,
                                    const QString& model);

struct AiFinalEncode {
    QString ffmpeg_path;
    QStringList device_args; // global, before the inputs
    QString input_framerate; // from ai_frame_rate
    QString frames_up_folder;
    QString audio_file;
    bool remove_audio = false;
    // Inputs after the frames and the audio (the source, for its subtitle
    // tracks; subtitle files), and the maps, codecs and tags of the subtitle
    // tracks taken from them.
    std::vector<QStringList> extra_inputs;
    QStringList subtitle_args;
    std::vector<int> audio_channels; // see audio_output_args
    QString encoder;
    QString preset;
    QString crf;
    QString resolution;
    QString pix_fmt;       // "" leaves it to the encoder
    QString video_filters; // the whole chain; "" derives it from the resolution
    AudioOutput audio;     // used while remove_audio is off
    QString framerate;     // "-r" value; "" or "Original" for none
    SubtitleMode subtitle_mode = SubtitleMode::None;
    QString output_file;
};
QStringList build_ai_final_command(const AiFinalEncode& encode);

// --------------------------------------------------------- the AI path's plan

// Everything the AI path runs for one item, decided before anything runs.
struct AiPlan {
    AiTempPaths tmp;
    QString profile;   // as the Debug Log reports it
    QString prefilter; // "" for none
    QString engine;    // the engine's executable
    AiModel model;
    QStringList frames_cmd;
    QStringList audio_cmd; // empty when the audio is removed
    QStringList engine_cmd;
    QStringList final_cmd; // writes the partial output
};

// What plan_ai_pipeline needs besides the snapshot: the paths, and the
// decisions the planner made for the plain encode as well.
struct AiPlanInput {
    QString ffmpeg_path;
    QString src_file;
    QString dest_folder;
    QString partial_file;
    QString engine;
    std::optional<StreamDetails> video; // of the source: frame rate and size
    std::optional<AudioOutput> audio;   // as the compatibility check left it; none: removed
    std::vector<int> audio_channels;
    QString deinterlace; // applied while the frames are taken out
    QString framerate;   // "-r" of the final encode
    QString burn;        // subtitles burnt in
    // Subtitle inputs and their maps, codecs and tags, the source being the
    // first of the inputs they name (input 2 of the final encode).
    std::vector<QStringList> subtitle_inputs;
    QStringList subtitle_args;
};
// The plan; a note for the Debug Log about the size goes to size_note.
AiPlan plan_ai_pipeline(const EncodeSnapshot& snapshot, const AiPlanInput& input,
                        QString* size_note);

// What running the plan needs to know of the item.
struct AiRun {
    AiPlan plan;
    QString src_file;
    QString output_file; // the final path; does not exist yet
    QString partial_file;
    long long orig_size = 0;
    std::optional<double> source_duration; // the whole source's
    std::optional<ClipRange> clip;
    std::optional<double> subtitles_end = std::nullopt; // see FinishRequest
};

// Frames out, enlarged by the AI engine, encoded back with the source's
// audio. Done with the output path, or failed. The temporary folder is gone
// afterwards whatever the outcome, and a final encode that fails removes
// what it wrote.
EncodeResult run_ai_pipeline(const EncodeEnv& env, const AiRun& run);

} // namespace kestu
