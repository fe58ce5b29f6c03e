#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "speech/SpeechModel.h"

#include <optional>

// Where a speech model's file is published on the model hub: the repository and the file name
// (a ggml file for Whisper, a GGUF file for Parakeet). Each catalogue model maps to a published
// file of the same model, a quantised one where that keeps the download close to the size the
// catalogue shows.
struct HubModelFile {
    QString repository;  // "owner/name"
    QString fileName;
    SpeechModel::Family family = SpeechModel::Family::whisper;
    // The file's SHA-256 in lowercase hex when we know it, pinned here so that a hub that serves
    // other bytes is caught even when it announces their checksum; empty when not known (the
    // hub's announced checksum is checked then).
    QByteArray sha256 = {};

    // The file for a model id, or nothing for an id we do not know.
    static std::optional<HubModelFile> forModel(const QString& modelID);
    // `baseURL`/repository/resolve/main/fileName
    QString url(const QString& baseURL) const;

    // The model file for `modelID` in `folder`: the hub file's name when present, else the one
    // file there whose name matches `patterns`; `folder` itself when it is a file. Empty when
    // there is none (or several match).
    static QString findIn(const QString& modelID, const QString& folder, const QStringList& patterns);
};
