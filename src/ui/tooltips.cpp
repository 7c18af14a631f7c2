/*
 * Supplies the help texts of the option controls from one constant table, which pairs a control's
 * object name with a sentence. apply_option_tooltips() walks the widgets below a root and asks
 * option_tooltip() for each one's text, and that function searches the table from the top.
 * option_tooltip_names() reads the same table, so the names it lists and the names that can be
 * looked up can't drift apart. The link to the controls is the object name alone: renaming a
 * control without its entry here leaves it without this tooltip, and nothing reports it.
 */
#include "ui/tooltips.h"

#include <QWidget>

#include <utility>

namespace kestu::ui {

namespace {
using Tip = std::pair<const char*, const char*>;

// Each entry holds the object name first and the text second. Names must be unique, because the
// search stops at the first match and a second entry would never be reached. Names are read as
// Latin-1 and texts as UTF-8, so only the texts may go beyond Latin-1. A long text is split into
// adjacent literals that the compiler joins with nothing between them, so each piece but the last
// needs its trailing space. Figures such as 1.5 Mbps are plain text here and don't follow a change
// in the encoding rules. Entry order affects only the order of option_tooltip_names().
const Tip TOOLTIPS[] = {
    // Video
    {"video_preset", "Sets the encoder, resolution, frame rate and format in one step from a "
                     "ready-made profile."},
    {"hardware_target", "Chooses where encoding runs (the processor or a graphics card) and "
                        "applies that target's 1080p profile."},
    {"output_format", "Chooses the container the output files are written in; webm takes "
                      "only VP9 or AV1 video."},
    {"encoder", "Chooses the video encoder: VP9 and AV1 make smaller files more slowly, and a "
                "hardware encoder needs the matching graphics card and driver."},
    {"preset", "Trades encoding time for file size: slower speeds give smaller files at the same "
               "quality."},
    {"resolution", "Fits every picture into this size long side to long side, keeping its shape "
                   "(720p is at most 720 high when landscape and 720 wide when portrait), making "
                   "larger pictures smaller and enlarging smaller ones only in an upscaling "
                   "mode."},
    {"framerate", "Sets the most frames per second: faster sources are lowered to it, slower "
                  "ones keep their own rate; Original keeps every source's."},
    {"crf_slider", "Sets the quality: lower is better quality and a bigger file."},
    {"rate_control", "CRF encodes every file at the CRF above; Target quality finds each file's "
                     "CRF on a few short samples (starting from the CRF above) so that its "
                     "output reaches the target SSIM."},
    {"target_ssim", "The SSIM each output is to reach in Target quality: 1 is the source "
                    "itself, 0.98 is hard to tell from it, lower is smaller and softer."},
    {"measure_quality", "Measures each output against its source after its encode (SSIM and "
                        "PSNR on a few stretches) and writes the figures to History."},
    // Upscaling
    {"upscale_mode_none", "Turns enlarging off: pictures larger than the Video tab's Resolution "
                          "are still made smaller to fit it."},
    {"upscale_mode_ffmpeg_basic", "Scales every output to the Video tab's Resolution with "
                                  "FFmpeg's standard scaler."},
    {"upscale_mode_ffmpeg_enhanced", "Scales every output to the Video tab's Resolution with "
                                     "the enhanced filters ticked below."},
    {"upscale_enhanced_lanczos", "Uses the Lanczos scaler, which gives a sharper upscale."},
    {"upscale_enhanced_denoise", "Removes noise from low-quality sources while scaling."},
    {"upscale_enhanced_deblock", "Smooths the blocky edges that heavy compression leaves."},
    {"upscale_enhanced_deband", "Smooths the visible bands in colour gradients."},
    {"upscale_sharpen", "Sharpens the picture mildly after scaling, in both FFmpeg modes."},
    {"upscale_mode_ai", "Enlarges every frame with the external RealESRGAN engine, which is much "
                        "slower and needs the engine downloaded first."},
    {"upscale_ai_profile", "Chooses the filter applied to the frames before the engine enlarges "
                           "them: none, sharpen and deband, or denoise and deblock."},
    {"upscale_ai_model", "Chooses the engine's model, and with it the enlargement factor of 2, 3 "
                         "or 4."},
    {"download_ai_engine", "Downloads and installs the RealESRGAN engine that AI upscaling "
                           "needs."},
    // Audio
    {"audio_bitrate", "Sets the audio bit rate: higher is better sound and a bigger file."},
    {"audio_codec", "Chooses the audio codec, or copy to keep the source's audio as it is."},
    {"sample_rate", "Sets the audio sample rate in hertz."},
    {"audio_channels", "Sets the most audio channels an output track gets: 1 mono, 2 stereo, 6 "
                       "surround; a source with fewer keeps its own, and Original keeps every "
                       "track's layout."},
    {"audio_volume", "Multiplies the audio volume, where 1.0 leaves it unchanged."},
    {"normalize_audio", "Evens out the loudness with FFmpeg's loudnorm filter."},
    {"remove_audio", "Writes the outputs without any audio."},
    // Subtitles
    {"subtitle_mode_none", "Keeps the source's subtitle tracks, in the form the output format "
                           "holds; picture-based tracks it cannot hold are left out, and the "
                           "Status Log says how many."},
    {"subtitle_mode_remove", "Writes no subtitle track at all."},
    {"subtitle_mode_embed", "Adds the .srt files named after each video (clip.srt, clip.en.srt, "
                            "clip.eng.forced.srt) as subtitle tracks, in place of the source's "
                            "own tracks in the same language."},
    {"subtitle_mode_burn", "Draws the .srt file named after each video (else the folder's first "
                           ".srt) into the picture."},
    // Clip / Trim
    {"clip_enabled", "Keeps only the chosen time range of every file the queue encodes."},
    {"clip_source_file", "The sample video on which the range is chosen; it is never encoded "
                         "itself."},
    {"browse_clip_source", "Picks the sample video and reads its duration for the sliders."},
    {"clip_start_scale", "Sets where the kept range starts, in seconds of each source."},
    {"clip_end_scale", "Sets where the kept range ends, in seconds of each source."},
    {"preview_clip_in_ffplay", "Plays the chosen range of the sample video in ffplay."},
    // Delay
    {"delay", "Waits this many seconds before encoding each file."},
    // Append Options
    {"append_folder", "Writes the outputs into a folder named after the source folder with the "
                      "text on the right added."},
    {"folder_suffix", "The text added to the output folder's name."},
    {"append_filename", "Adds the text on the right to the name of every output file."},
    {"filename_suffix", "The text added to each output file's name."},
    // Skip Rules
    {"skip_folder_words", "Comma-separated words: Add Folder passes over every folder whose path "
                          "contains one."},
    {"skip_file_words", "Comma-separated words: Add Folder passes over every file whose name "
                        "contains one."},
    {"skip_if_hevc", "Skips sources already in HEVC, when every ticked condition holds."},
    {"skip_if_low_bitrate", "Skips sources below 1.5 Mbps, when every ticked condition holds."},
    {"skip_if_same_resolution", "Skips sources whose picture size would not change, when every "
                                "ticked condition holds."},
    {"skip_if_larger", "Encodes a few short samples first and skips the source, before its full "
                       "encode, when they foresee an output larger than the share on the right."},
    {"skip_if_larger_percent", "The largest output, as a share of its source, that is worth "
                               "encoding."},
    // Cleanup
    {"delete_original", "Moves a source folder to the trash (never deleting it for good) once "
                        "every video taken from it is done with an output that decodes to the "
                        "end, and no output lies inside it."},
    {"delete_input_file", "Moves each source to the trash (never deleting it for good) once its "
                          "output decodes to the end and lasts as long as it should."},
    {"if_output_not_smaller", "What to do with an output that is not smaller than its source: "
                              "keep it, or remove it and keep the source (the item is then "
                              "skipped)."},
    {"cleanup_rename_files", "Makes Run Cleanup Now remove the suffixes below from file names."},
    {"cleanup_file_suffix_input", "Comma-separated suffixes that Run Cleanup Now cuts from the "
                                  "end of file names."},
    {"cleanup_rename_folders", "Makes Run Cleanup Now remove the suffixes below from folder "
                               "names."},
    {"cleanup_folder_suffix_input", "Comma-separated suffixes that Run Cleanup Now cuts from the "
                                    "end of folder names."},
    {"run_manual_cleanup", "Asks for a folder and renames the files and folders below it "
                           "without the chosen suffixes."},
};
} // namespace

// Compares whole names, with case, one entry after another. For "preset" it passes "video_preset",
// "hardware_target", "output_format" and "encoder", then returns the fifth entry's text;
// "video_preset" doesn't count as a match although it ends in the same word. A linear search is
// enough for a table this short, and it leaves the entries free to be grouped by topic instead of
// sorted.
QString option_tooltip(const QString& control_name)
{
    for (const auto& [name, text] : TOOLTIPS) {
        // QLatin1String only wraps the table's pointer, so no string is allocated for entries that
        // don't match; the text is converted for the one that does.
        if (control_name == QLatin1String(name))
            return QString::fromUtf8(text);
    }
    // Reached for unknown names and for the empty name of an unnamed widget. The caller below
    // takes an empty text to mean that there is no entry.
    return {};
}

// Builds a new list on each call, in table order, so the caller may change its copy freely. A name
// entered twice in the table would also appear twice here.
QStringList option_tooltip_names()
{
    QStringList names;
    // Decoded as Latin-1, the same reading option_tooltip() uses when comparing, so a name from
    // this list finds its entry again.
    for (const auto& tip : TOOLTIPS)
        names << QString::fromLatin1(tip.first);
    return names;
}

// Call this once the controls exist and have their object names: widgets added or named later are
// missed until it runs again. Running it again is harmless, as it sets the same texts. The root
// must not be null, and it gets no tooltip itself, because only its descendants are searched.
void apply_option_tooltips(QWidget* root)
{
    // The search goes down through all levels, so controls nested in tabs or group boxes are found
    // too. It also returns labels, containers and the inner parts of compound widgets, which pass
    // through unchanged unless their name is in the table.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        const QString text = option_tooltip(widget->objectName());
        // Setting an empty text would erase a tooltip given elsewhere. A button named
        // "reset_theme", for example, has no entry in the table, so if it lies below the root it
        // keeps the tooltip its own dialog set.
        if (!text.isEmpty())
            widget->setToolTip(text);
    }
}

} // namespace kestu::ui
