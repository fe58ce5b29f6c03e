#pragma once

#include <QString>

#include <optional>

// Where a speech model's ggml file is published on the model hub: the repository and the file
// name. Each catalogue model maps to a published file of the same model, a quantised one where
// that keeps the download close to the size the catalogue shows.
struct HubModelFile {
    QString repository;  // "owner/name"
    QString fileName;

    // The file for a model id, or nothing for an id we do not know.
    static std::optional<HubModelFile> forModel(const QString& modelID);
    // `baseURL`/repository/resolve/main/fileName
    QString url(const QString& baseURL) const;
};
