// The option tables: every value has one row, its texts read back as the
// same value, and the texts the window shows are written in the table alone,
// so that renaming one cannot leave a comparison elsewhere behind.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <set>

#include "base/choices.h"
#include "base/presets.h"

using namespace kestu;

namespace {

template <ChoiceEnum T> void expect_table_reads_back(const char* name)
{
    SCOPED_TRACE(name);
    std::set<QString> stored;
    std::set<QString> cli;
    std::set<QString> labels;
    for (const T value : choice_values<T>()) {
        EXPECT_EQ(from_stored<T>(stored_text(value)), value) << stored_text(value).toStdString();
        EXPECT_EQ(from_cli<T>(cli_text(value)), value) << cli_text(value).toStdString();
        EXPECT_TRUE(stored.insert(stored_text(value)).second) << stored_text(value).toStdString();
        EXPECT_TRUE(cli.insert(cli_text(value)).second) << cli_text(value).toStdString();
        EXPECT_TRUE(labels.insert(label_text(value)).second) << label_text(value).toStdString();
    }
    EXPECT_EQ(from_stored<T>(QStringLiteral("no such value")), std::nullopt);
}

template <ChoiceEnum T> void add_texts(QStringList& texts)
{
    for (const Choice<T>& row : ChoiceTable<T>::rows()) {
        texts << QString::fromUtf16(row.label);
        if (row.summary)
            texts << QString::fromUtf16(row.summary);
    }
}

// The texts the window and the details show for option values. The values
// that are FFmpeg's own names (containers, audio codecs, encoders, speeds,
// sizes and rates) are left out: the rules name FFmpeg's codecs and muxers
// by those words for their own reasons.
QStringList shown_texts()
{
    QStringList texts;
    add_texts<HardwareTarget>(texts);
    add_texts<RateControl>(texts);
    add_texts<UpscaleMode>(texts);
    add_texts<AiEngine>(texts);
    add_texts<AiScale>(texts);
    add_texts<AiProfile>(texts);
    add_texts<SubtitleMode>(texts);
    add_texts<IfNotSmaller>(texts);
    add_texts<ProfileFamily>(texts);
    add_texts<ProfileSize>(texts);
    for (const VideoPreset& preset : video_preset_values())
        texts << label_text(preset);
    for (const AiModelRow& row : ai_model_rows())
        texts << QString::fromUtf16(row.display) << QString::fromUtf16(row.engine_name);
    for (const EncoderRow& row : encoder_rows())
        texts << QString::fromUtf16(row.label);
    texts << ORIGINAL << JOBS_AUTO;
    texts.removeDuplicates();
    return texts;
}

} // namespace

TEST(Choices, EveryTableReadsBackItsOwnTexts)
{
    expect_table_reads_back<HardwareTarget>("HardwareTarget");
    expect_table_reads_back<OutputFormat>("OutputFormat");
    expect_table_reads_back<RateControl>("RateControl");
    expect_table_reads_back<UpscaleMode>("UpscaleMode");
    expect_table_reads_back<AiEngine>("AiEngine");
    expect_table_reads_back<AiScale>("AiScale");
    expect_table_reads_back<AiProfile>("AiProfile");
    expect_table_reads_back<AudioCodec>("AudioCodec");
    expect_table_reads_back<SubtitleMode>("SubtitleMode");
    expect_table_reads_back<IfNotSmaller>("IfNotSmaller");
    expect_table_reads_back<ProfileFamily>("ProfileFamily");
    expect_table_reads_back<ProfileSize>("ProfileSize");

    for (const VideoPreset& preset : video_preset_values())
        EXPECT_EQ(video_preset_from_text(stored_text(preset)), preset)
            << stored_text(preset).toStdString();
    EXPECT_EQ(video_preset_values().size(), 29U);
    EXPECT_EQ(video_profiles().size(), 28U);
    EXPECT_EQ(stored_text(VideoPreset::custom()), "Custom");
    EXPECT_EQ(stored_text(VideoPreset::profile(ProfileFamily::IntelQsv, ProfileSize::K4)),
              "Intel QSV 4K");
    EXPECT_EQ(video_preset_from_text("CPU 2K"), std::nullopt);

    // The AI model is kept by the name it was given: a display name picked
    // from the list, or the file name the box starts with.
    const AiModelPick start{AiModelName::X4Plus, true};
    EXPECT_EQ(stored_text(start), "realesrgan-x4plus");
    EXPECT_EQ(ai_model_from_text("realesrgan-x4plus"), start);
    const std::optional<AiModelPick> picked = ai_model_from_text("AnimeVideo v3 (3×)");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->model, AiModelName::AnimeVideoV3x3);
    EXPECT_FALSE(picked->by_engine_name);
    EXPECT_EQ(stored_text(*picked), QStringLiteral("AnimeVideo v3 (3×)"));
    EXPECT_EQ(ai_model_from_text("something"), std::nullopt);
}

TEST(Choices, ShownTextsAreWrittenInTheTablesAlone)
{
    std::vector<std::pair<QString, QString>> files;
    QDirIterator it(QStringLiteral(KESTU_SOURCE_DIR), {"*.h", "*.cpp"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // Comments may name a value; code may not.
        static const QRegularExpression COMMENT(QStringLiteral(R"((^|\s)//.*$)"),
                                                QRegularExpression::MultilineOption);
        QString relative = path.mid(QStringLiteral(KESTU_SOURCE_DIR).size() + 1);
        // The tables' header and source are one module.
        if (relative == QLatin1String("base/choices.h"))
            relative = QStringLiteral("base/choices.cpp");
        files.emplace_back(relative, QString::fromUtf8(file.readAll()).remove(COMMENT));
    }
    ASSERT_GT(files.size(), 50U);

    const QStringList texts = shown_texts();
    ASSERT_GT(texts.size(), 60);
    for (const QString& text : texts) {
        const QString literal = u'"' + text + u'"';
        QStringList found;
        for (const auto& [path, contents] : files) {
            if (contents.contains(literal) && !found.contains(path))
                found << path;
        }
        EXPECT_LE(found.size(), 1)
            << text.toStdString() << " is written in " << found.join(", ").toStdString();
    }
}
