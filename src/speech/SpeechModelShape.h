#pragma once

#include <QString>

#include <optional>

class SettingsStore;
struct ProductSpeed;
struct SpeechModel;

// The shape of a catalogue model's file, as far as its speed goes: how many encoder and decoder
// layers, their width, the mel bands and vocabulary, and the type its matrices are stored in
// (the downloaded file's: quantised for the default and the balanced model). With a measured
// ProductSpeed it predicts how long this computer takes to recognise a dictation.
//
// The prediction adds up the work of one recognition: the encoder over a whole 30 s window (its
// length does not depend on how long the user spoke), the decoder's cross-attention keys and
// values for that window, and one decoder step per token (a prompt of four tokens read as one
// step, about 3.2 tokens per second of speech, and the end). Products over the window are timed
// at the measured window rate; steps at the measured step rate, reading every decoder weight, the
// vocabulary's embedding and the window's cross-attention cache. The factors carry what the
// products leave out: the weight products run at the measured rate, but attention over 64-wide
// heads (with its softmax) and the convolutions run about 2.8 times slower per multiply-add,
// and a step adds norms, the cache writes and the logits' scan. They were fitted with
// bench_model_speed (bench/dictation) on generated base and small files, in CPU time, on a
// 2-core Xeon with AMX; its figures are in bench/dictation/README.md.
//
// A Parakeet transducer works differently: its FastConformer encoder runs over the speech only
// (no padded window), after subsampling the 10 ms mel frames eight-fold, so 12.5 positions a
// second; each of its layers holds two half feed-forward modules (4d wide), self-attention with
// relative positions (whose position projection runs over twice the positions), and a
// convolution module (pointwise to 2d, depthwise, pointwise back; F16 in every published file).
// Its products are timed at the measured utterance rate. The token-and-duration decoder then evaluates the joint network once
// per frame it stops at and runs the LSTM prediction network once per token, one-row products
// timed at the step rate.
struct SpeechModelShape {
    enum class Weights { f16, q5_0, q5_1, q8_0 };
    enum class Family { whisper, parakeet };

    Family family = Family::whisper;
    int encoderLayers = 0;
    int decoderLayers = 0;
    int width = 0;
    int melBands = 80;
    int vocabulary = 51865;
    Weights weights = Weights::f16;
    // Transducers only: the prediction network's width and LSTM layers (the joint network has the
    // same width), the duration outputs, and the type of the decoder's weights.
    int predictorWidth = 640;
    int predictorLayers = 2;
    int durations = 5;
    Weights decoderWeights = Weights::f16;

    static constexpr double kProjectionFactor = 1.0;
    // What a transducer encoder takes beyond its products at the measured rates: its weights
    // stream from memory once per pass where the measured product's stay in cache, and each
    // layer adds norms, SiLU, the GLU, the depthwise convolution and a dozen hand-offs to the
    // pool. Fitted with bench_model_speed on generated v2 and v3 Q8_0 files (bench/dictation).
    static constexpr double kTransducerEncoderFactor = 1.5;
    static constexpr double kAttentionFactor = 2.8;
    static constexpr double kStepFactor = 1.05;
    static constexpr double kTokensPerSecond = 3.2;
    // Transducer encoder positions per second of speech (10 ms frames, eight-fold subsampling).
    static constexpr double kFramesPerSecond = 12.5;
    // Transducer tokens per second of speech: their vocabularies are small (1,024 to 8,192 pieces),
    // so a word takes more tokens than Whisper's.
    static constexpr double kTransducerTokensPerSecond = 4.5;
    // A typical dictation, the length the pickers' figure is for.
    static constexpr double kDictationSeconds = 5;

    // The shape of a catalogue model id (the file HubModelFile downloads for it); nothing for an
    // id outside the catalogue.
    static std::optional<SpeechModelShape> forModel(const QString& modelID);
    // The key of `weights` in a ProductSpeed's rates: "f16", "q5_0", "q5_1", "q8_0".
    static QString weightsName(Weights weights);

    // Seconds of one encoder pass: a full window for Whisper (the probe's "encoder" figure), the
    // speech itself for a transducer.
    double encoderSeconds(const ProductSpeed& speed, double speechSeconds = kDictationSeconds) const;
    // Seconds of one decoder step (Whisper: one token; transducer: one token through the
    // prediction network and the joint).
    double stepSeconds(const ProductSpeed& speed) const;
    // Seconds to recognise `speechSeconds` of speech: encoder, cross-attention cache and steps.
    double recognitionSeconds(const ProductSpeed& speed, double speechSeconds = kDictationSeconds) const;

    // The stored measurement's prediction for a typical dictation with `modelID`; nothing before
    // this computer was measured or for an unknown id.
    static std::optional<double> predictedSeconds(const QString& modelID, const SettingsStore& store);
    // "about 0.9 s per dictation on this computer" (one decimal; never below 0.1).
    static QString perDictationText(double seconds);
    // "about 0.9 s", the same figure where the words around it say what it is.
    static QString secondsText(double seconds);

    // How much a choice's label says about its time.
    enum class Wording {
        full,   // "Balanced (Small) — 216 MB, about 1.2 s per dictation on this computer"
        brief,  // "Balanced (Small) — 216 MB, about 1.2 s": for a list under a line that says what the time is
    };
    // A model's picker label followed, once this computer was measured, by its predicted time.
    static QString choiceLabel(const SpeechModel& model, const SettingsStore& store, Wording wording = Wording::full);
};
