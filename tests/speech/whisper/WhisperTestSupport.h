#pragma once

#include "speech/whisper/ModelFile.h"
#include "speech/whisper/ModelWriter.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

// Generated models for the runtime's tests: the small "test" shape, with the real filterbank and
// vocabulary of the shared header-only file. Written once per test program and type.
inline std::string headerModelPath()
{
    return (testDataDir() + "/models/header-vocab-tiny.en.ggml").toStdString();
}

inline std::string generatedModel(whisper::TensorType type, const std::string& shape = "test", std::uint64_t seed = 7)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/%1-%2-%3.bin")
                                          .arg(QString::fromStdString(shape))
                                          .arg(int(type))
                                          .arg(qulonglong(seed));
    if (!QFile::exists(path)) {
        const auto header = whisper::ModelFile::open(headerModelPath());
        whisper::RandomModelSpec spec;
        spec.hparams = whisper::modelShape(shape, false);
        spec.weightType = type;
        spec.seed = seed;
        spec.filterbank = header->filterbank();
        spec.vocabulary = header->vocabulary();
        whisper::writeRandomModel(spec, path.toStdString());
    }
    return path.toStdString();
}
