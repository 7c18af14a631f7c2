#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace kestu::test {

// ffprobe's whole document of a file: format, streams and chapters.
QJsonObject probe_document(const QString& path);

// The streams of one kind ("video", "audio", "subtitle") of such a document.
QJsonArray streams_of_type(const QJsonObject& document, const QString& type);

// What a full decode of the file's video and audio prints ("" for a clean
// one), with the exit status when it is not 0.
QString decode_errors(const QString& path);

} // namespace kestu::test
