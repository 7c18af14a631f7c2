/*
 * Builds the plain-text description of one queue item as a list of lines, which
 * format_details_text joins with line breaks at the end. The append_ helpers share that list: each
 * adds its own section and closes it with an empty line, apart from the skip rules, which leave
 * the spacing to whatever follows. The source and the plan are settled once in
 * format_details_text, with default values where the item has none, so the helpers take plain
 * references and needn't test for them. Quality figures and sizes go through the same formatting
 * functions as the run history, so both show a figure in the same form.
 */
#include "report/details.h"

#include "base/text_format.h"

#include <QStringList>

#include "media/ai_models.h"
#include "media/probe.h"
#include "report/history.h"

namespace kestu {

namespace {
QString yes_no(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// The result of a rule counts only while the rule is ticked: with active false the answer is "off"
// whatever matched holds, so an unticked rule can't read as a match.
QString rule_state(bool active, bool matched)
{
    if (!active)
        return QStringLiteral("off");
    return matched ? QStringLiteral("on, matches") : QStringLiteral("on, does not match");
}

// Decides whether the preview lines are shown. An item in any other state gets none, even when the
// context carries a preview, because no attempt lies ahead of it.
bool still_to_encode(const QueueItem& item)
{
    return item.status == ItemStatus::Pending || item.status == ItemStatus::Failed;
}
} // namespace

namespace {
void append_status(QStringList& lines, const QueueItem& item)
{
    lines << QStringLiteral("Status:");
    lines << QStringLiteral("  status     = ") + status_text(item.status);
    lines << QStringLiteral("  attempts   = ") + QString::number(item.attempts);
    lines << QStringLiteral("  last error = ") + item.last_error.value_or(QStringLiteral("(none)"));
    // The output path is shown whenever it is set, whatever the status. The skip reason below also
    // needs the Skipped status, so a reason still stored on an item in another state stays hidden.
    if (item.output_path)
        lines << QStringLiteral("  output     = ") + *item.output_path;
    if (item.status == ItemStatus::Skipped && item.skip_reason)
        lines << QStringLiteral("  reason     = ") + *item.skip_reason;
    lines << QString();
}

// The quality figures, when the item has any.
void append_quality(QStringList& lines, const QualityFigures& quality)
{
    // Heading and closing empty line depend on the same test as the figures, so an item without
    // any leaves no empty section behind. One figure is enough: a CRF choice without a receipt
    // gives a section with the CRF line alone.
    if (quality.crf || quality.receipt || !quality.not_measured.isEmpty()) {
        lines << QStringLiteral("Quality (of the output against its source):");
        // A CRF of 23.5 found in one round for a target of 0.98 reads "23.5 (target SSIM 0.980, 1
        // sample round)". With two rounds the last argument adds the plural "s", and a missed
        // target puts " not reached" right after the number.
        if (const std::optional<CrfChoice>& crf = quality.crf)
            lines << QStringLiteral("  CRF found  = %1 (target SSIM %2%3, %4 sample round%5)")
                         .arg(crf_value_text(crf->crf), QString::number(crf->target_ssim, 'f', 3),
                              crf->target_met ? QString() : QStringLiteral(" not reached"))
                         .arg(crf->rounds)
                         .arg(crf->rounds == 1 ? QString() : QStringLiteral("s"));
        // A receipt wins over not_measured: the reason for not measuring is shown only when there
        // are no measured figures.
        if (const std::optional<QualityReceipt>& receipt = quality.receipt) {
            lines << QStringLiteral("  SSIM       = ") + ssim_text(receipt->ssim);
            lines << QStringLiteral("  PSNR       = %1 dB").arg(decibel_text(receipt->psnr));
            lines << QStringLiteral("  measured   = on %1")
                         .arg(samples_text(receipt->samples, receipt->sample_seconds));
        } else if (!quality.not_measured.isEmpty()) {
            lines << QStringLiteral("  measured   = no (%1)").arg(quality.not_measured);
        }
        lines << QString();
    }
}

void append_source(QStringList& lines, const QueueItem& item, const SourceInfo& src,
                   const DetailsContext& context)
{
    lines << QStringLiteral("Source:");
    lines << QStringLiteral("  path       = ") + item.src_path;
    // Facts that may be unknown leave out their whole line. The length must also be above zero, so
    // a duration of 0 is treated like a missing one.
    if (context.source_size)
        lines << QStringLiteral("  size       = ") + format_size(*context.source_size);
    if (src.duration && *src.duration > 0)
        lines << QStringLiteral("  length     = ") + format_clock(*src.duration);
    lines << QStringLiteral("  codec      = ") + src.codec;
    lines << QStringLiteral("  resolution = ") + src.res;
    lines << QStringLiteral("  bitrate    = ") + src.bitrate_k_text() + QStringLiteral(" kbps");
    lines << QStringLiteral("  container  = ") + src.format;
    lines << QString();
}

void append_encode(QStringList& lines, const QueueItem& item, const EncodePlan& plan,
                   const DetailsContext& context)
{
    // This must follow the same order as the choice of plan in format_details_text, where plan_now
    // comes first. A failed item with attempts behind it still gets the "as set now" heading when
    // plan_now is given, because those are the options listed below it.
    if (context.plan_now)
        lines << QStringLiteral("Encode (the options as set now, which the encode reads when it "
                                "starts):");
    else if (item.attempts > 0)
        lines << QStringLiteral("Encode (the options of its last encode):");
    else
        lines << QStringLiteral("Encode (the options when it was queued):");
    if (context.preview && still_to_encode(item)) {
        lines << QStringLiteral("  will       = ") + context.preview->outcome;
        for (const QString& note : context.preview->notes)
            lines << QStringLiteral("  note       = ") + note;
    }
    if (!item.dest_folder.isEmpty())
        lines << QStringLiteral("  dest       = ") + item.dest_folder;
    lines << QStringLiteral("  format     = ") + label_text(plan.output_format);
    lines << QStringLiteral("  encoder    = ") + plan.encoder;
    lines << QStringLiteral("  speed      = ") + plan.preset;
    lines << QStringLiteral("  CRF        = ") + QString::number(plan.crf);
    lines << QStringLiteral("  resolution = ") + plan.resolution;
    lines << QStringLiteral("  framerate  = ") + plan.framerate;
    lines << QString();
}

void append_audio(QStringList& lines, const EncodePlan& plan)
{
    lines << QStringLiteral("Audio:");
    // With the audio removed, the codec, bitrate and the rest have no effect on the output, so
    // they are left out rather than listed as if they applied.
    if (plan.remove_audio) {
        lines << QStringLiteral("  (removed)");
    } else {
        lines << QStringLiteral("  codec      = ") + label_text(plan.audio_codec);
        lines << QStringLiteral("  bitrate    = ") + plan.audio_bitrate;
        lines << QStringLiteral("  sample rate= ") + plan.sample_rate + QStringLiteral(" Hz");
        lines << QStringLiteral("  channels   = ") + plan.channels;
        if (plan.normalize_audio)
            lines << QStringLiteral("  normalize  = loudnorm");
        // An exact comparison works here because 1.0 has an exact binary form: a volume left at
        // 1.0 gives no line, while 1.5 does.
        if (plan.volume != 1.0)
            lines << QStringLiteral("  volume     = ") + format_decimal(plan.volume);
    }
    lines << QString();
}

void append_upscaling(QStringList& lines, const EncodePlan& plan)
{
    const UpscaleMode mode = plan.upscale_mode;
    lines << QStringLiteral("Upscaling:");
    lines << QStringLiteral("  mode       = ") + summary_text(mode);
    // Each mode lists only the options that belong to it. A mode that matches none of the three
    // branches shows its mode line and nothing more.
    if (mode == UpscaleMode::FfmpegBasic) {
        lines << QStringLiteral("  sharpen    = ") + yes_no(plan.upscale_sharpen);
    } else if (mode == UpscaleMode::FfmpegEnhanced) {
        lines << QStringLiteral("  sharpen    = ") + yes_no(plan.upscale_sharpen);
        lines << QStringLiteral("  lanczos    = ") + yes_no(plan.upscale_enhanced_lanczos);
        lines << QStringLiteral("  denoise    = ") + yes_no(plan.upscale_enhanced_denoise);
        lines << QStringLiteral("  deblock    = ") + yes_no(plan.upscale_enhanced_deblock);
        lines << QStringLiteral("  deband     = ") + yes_no(plan.upscale_enhanced_deband);
    } else if (mode == UpscaleMode::Ai) {
        // The model is looked up once, and the scale is derived from its model_name rather than
        // read from a setting in the plan, so the scale shown belongs to the model shown.
        const AiModel model = ai_model_of(plan.upscale_ai_model);
        lines << QStringLiteral("  engine     = ") + label_text(plan.upscale_ai_engine);
        lines << QStringLiteral("  scale      = %1x").arg(ai_scale_for_model(model.model_name));
        lines << QStringLiteral("  profile    = ") + label_text(plan.upscale_ai_profile);
        lines << QStringLiteral("  model      = %1 (%2)").arg(model.display_name, model.model_name);
        lines << QStringLiteral("  prefilter  = ")
                     + ai_prefilter_description(plan.upscale_ai_profile);
    }
    lines << QString();
}

void append_skip_rules(QStringList& lines, const QueueItem& item, const SourceInfo& src,
                       const EncodePlan& plan, const SkipRules& skips)
{
    // The encode judges by the summary its probe gave; an item kept from an
    // earlier run has only the description derived from it.
    const std::optional<MediaSummary> summary =
        item.src_details ? item.src_details->details.summary : summary_from(src);
    // Without a summary no rule is run and a default verdict stands in. The resolution comes from
    // the plan being shown, so when plan_now is given the verdict follows the options as set now.
    const SkipVerdict verdict =
        summary ? judge_skip_rules(*summary, plan.resolution, skips) : SkipVerdict{};
    // Kept apart from the verdict because verdict.skip alone can't tell "nothing is ticked" from
    // "ticked, but not every rule matched"; the result line words the two differently.
    const bool any_rule = skips.if_hevc || skips.if_low_bitrate || skips.if_same_resolution;

    lines << QStringLiteral("Skip rules (as ticked now; an item is skipped when every ticked "
                            "rule matches):");
    lines << QStringLiteral("  codec is HEVC           = ")
                 + rule_state(skips.if_hevc, verdict.hevc);
    QString low_line = QStringLiteral("  bitrate below 1.5 Mbps  = ")
                       + rule_state(skips.if_low_bitrate, verdict.low_bitrate);
    // The source's bitrate is added whether or not the rule is ticked, so the reader can see what
    // ticking it would judge.
    if (src.bitrate_k)
        low_line += QStringLiteral("  [source ≈ %1 kbps]").arg(*src.bitrate_k);
    lines << low_line;
    lines << QStringLiteral("  resolution won't change = ")
                 + rule_state(skips.if_same_resolution, verdict.same_resolution);
    lines << QStringLiteral("  result                  = ")
                 + (!any_rule      ? QStringLiteral("no rule is ticked")
                    : verdict.skip ? QStringLiteral("would be skipped")
                                   : QStringLiteral("would be encoded"));
}

} // namespace

QString format_details_text(const QueueItem& item, const SkipRules& skips,
                            const DetailsContext& context)
{
    const SourceInfo src = item.src_info.value_or(SourceInfo{});
    // The options as set now come first, then the plan stored with the item, then defaults. Every
    // later section reads this one plan, so encode, audio, subtitles, upscaling and skip rules
    // can't describe different sets of options.
    const EncodePlan plan = context.plan_now.value_or(item.plan_info.value_or(EncodePlan{}));
    QStringList lines;
    append_status(lines, item);
    append_quality(lines, item.quality);
    append_source(lines, item, src, context);
    append_encode(lines, item, plan, context);
    append_audio(lines, plan);
    lines << QStringLiteral("Subtitles:");
    lines << QStringLiteral("  mode       = ") + summary_text(plan.subtitle_mode);
    lines << QString();
    append_upscaling(lines, plan);
    append_skip_rules(lines, item, src, plan, skips);
    // Only a failed item shows its tool output. The empty line is added here because the skip
    // rules section doesn't end with one; without a failure the text therefore ends on the result
    // line.
    if (item.status == ItemStatus::Failed && !item.last_output.isEmpty()) {
        lines << QString();
        lines << QStringLiteral("Last tool output:");
        for (const QString& line : item.last_output)
            lines << QStringLiteral("  ") + line;
    }
    return lines.join(u'\n');
}

qsizetype character_count(const QString& text)
{
    // UCS-4 has one element per code point, so an emoji that takes two UTF-16 units in a QString
    // counts as 1, where text.size() would give 2.
    return text.toUcs4().size();
}

QString quoted_preview(const QString& text, qsizetype max_chars)
{
    // Counted in characters, not UTF-16 units, so no surrogate pair is split.
    const QList<uint> head = text.toUcs4().mid(0, max_chars);
    // The list has no terminating zero, so its size is passed along. Escaping comes after the cut:
    // max_chars limits the characters taken from the text, and the literal can be longer than that
    // through its quotes and escapes.
    return quoted_literal(
        QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()));
}

} // namespace kestu
