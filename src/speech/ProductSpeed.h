#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

class SettingsStore;

// The processor a speed was measured on: its model name (from /proc/cpuinfo) and the number of
// threads the recogniser runs with. A different identity means the stored speed no longer
// describes this computer (a new machine, a home folder carried over, or "speech.threads"
// changed).
struct ProcessorIdentity {
    QString model;
    int threads = 0;

    bool operator==(const ProcessorIdentity&) const = default;

    // This computer: the recogniser's thread count is the "speech.threads" setting when it is
    // positive, otherwise every core (as the recogniser itself decides).
    static ProcessorIdentity current(const SettingsStore& store);
    // The first "model name" line of a /proc/cpuinfo text ("Unknown processor" without one).
    static QString modelFromCpuInfo(const QByteArray& cpuInfo);
};

// How fast this computer's speech runtime multiplies matrices, per weight type, measured once
// with its own kernels at the level this processor runs. Two shapes matter for a dictation:
//  - `windowRate`: multiply-adds per second of a product over a 30 s window's 1500 positions
//    (the encoder's shape; bound by arithmetic),
//  - `stepRate`: weight values per second of a one-token product (a decoder step's shape; bound
//    by how fast the weights stream from memory and, for quantised blocks, how fast they unpack).
// Keys are the weight type names "f16", "q5_0" and "q5_1".
//
// A plain value; stored in the settings under "speech.productSpeed".
struct ProductSpeed {
    ProcessorIdentity processor;
    QString kernels;  // the kernel level measured ("avx512", "avx2", "scalar"), for diagnostics
    QMap<QString, double> windowRate;
    QMap<QString, double> stepRate;

    bool operator==(const ProductSpeed&) const = default;

    static inline const QString kSettingsKey = QStringLiteral("speech.productSpeed");

    QVariantMap toVariant() const;
    // Nothing unless every rate is a positive number and the processor is named.
    static std::optional<ProductSpeed> fromVariant(const QVariant& value);

    static std::optional<ProductSpeed> stored(const SettingsStore& store);
    void store(SettingsStore& store) const;
};
