#include "speech/whisper/Decoder.h"

#include "speech/runtime/Error.h"
#include "speech/runtime/ThreadPool.h"
#include "speech/whisper/Ops.h"
#include "speech/whisper/Runtime.h"

#include <algorithm>
#include <cstring>

namespace whisper {

Decoder::Decoder(const Model& model) : model_(model), state_(model.hparams().textState)
{
    const Hyperparameters& h = model.hparams();
    const std::size_t cache = std::size_t(h.textContext) * std::size_t(state_);
    keys_.assign(std::size_t(h.textLayers), std::vector<float>(cache));
    values_.assign(std::size_t(h.textLayers), std::vector<float>(cache));
    crossKeys_.resize(std::size_t(h.textLayers));
    crossValues_.resize(std::size_t(h.textLayers));
}

void Decoder::setAudio(const std::vector<float>& encoded, int positions, ThreadPool* pool)
{
    if (encoded.size() != std::size_t(positions) * std::size_t(state_))
        throw Error("The decoder got an encoder output of the wrong size.");
    audioPositions_ = positions;
    const int heads = model_.hparams().textHeads;
    std::vector<float> rows(encoded.size());
    for (std::size_t layer = 0; layer < model_.decoderBlocks.size(); ++layer) {
        const Attention& cross = model_.decoderBlocks[layer].cross;
        crossKeys_[layer].resize(encoded.size());
        crossValues_[layer].resize(encoded.size());
        ops::linear(encoded.data(), positions, cross.key, rows.data(), pool);
        ops::layOutKeysByDimension(rows.data(), positions, state_, crossKeys_[layer].data());
        ops::linear(encoded.data(), positions, cross.value, rows.data(), pool);
        ops::layOutValuesByHead(rows.data(), positions, state_, heads, crossValues_[layer].data());
    }
    length_ = 0;
}

void Decoder::append(const int* tokens, int count, const int* rows, int rowCount, float* logits, ThreadPool* pool)
{
    const Hyperparameters& h = model_.hparams();
    if (audioPositions_ == 0)
        throw Error("The decoder has no audio.");
    if (count <= 0)
        return;
    if (length_ + count > h.textContext)
        throw Error("The decoder's text context of " + std::to_string(h.textContext) + " tokens is full.");
    const std::size_t n = std::size_t(count) * std::size_t(state_);
    x_.resize(n);
    norm_.resize(n);
    q_.resize(n);
    attended_.resize(n);
    mlp_.resize(n * 4);
    std::vector<float>& row = embedding_;
    row.resize(std::size_t(state_));
    for (int i = 0; i < count; ++i) {
        const int token = tokens[i];
        if (token < 0 || token >= h.vocabularySize)
            throw Error("The decoder got the token " + std::to_string(token) + ", outside the vocabulary.");
        dequantizeRow(model_.tokenEmbedding.type, model_.tokenEmbedding.row(token), row.data(), std::size_t(state_));
        const float* position = model_.textPositions.data() + std::size_t(length_ + i) * std::size_t(state_);
        float* out = x_.data() + std::size_t(i) * std::size_t(state_);
        for (int c = 0; c < state_; ++c)
            out[c] = row[std::size_t(c)] + position[c];
    }

    for (std::size_t layer = 0; layer < model_.decoderBlocks.size(); ++layer) {
        const DecoderBlock& b = model_.decoderBlocks[layer];
        if (observer_)
            observer_(int(layer), x_.data(), count);
        float* cacheK = keys_[layer].data() + std::size_t(length_) * std::size_t(state_);
        float* cacheV = values_[layer].data() + std::size_t(length_) * std::size_t(state_);

        ops::layerNorm(x_.data(), count, state_, b.attentionNorm, norm_.data());
        const Linear* const projections[] = {&b.attention.query, &b.attention.key, &b.attention.value};
        float* const projected[] = {q_.data(), cacheK, cacheV};
        ops::linears(norm_.data(), count, projections, projected, 3, pool, &rounded_);
        ops::attention(q_.data(), count, keys_[layer].data(), values_[layer].data(), length_ + count, state_,
                       h.textHeads, length_, attended_.data(), pool);
        ops::linear(attended_.data(), count, b.attention.out, x_.data(), pool, true, &rounded_);

        ops::layerNorm(x_.data(), count, state_, b.crossNorm, norm_.data());
        ops::linear(norm_.data(), count, b.cross.query, q_.data(), pool, false, &rounded_);
        ops::attentionByHead(q_.data(), count, crossKeys_[layer].data(), crossValues_[layer].data(), audioPositions_,
                             state_, h.textHeads, attended_.data(), pool);
        ops::linear(attended_.data(), count, b.cross.out, x_.data(), pool, true, &rounded_);

        ops::layerNorm(x_.data(), count, state_, b.mlpNorm, norm_.data());
        ops::linear(norm_.data(), count, b.mlpIn, mlp_.data(), pool, false, &rounded_);
        ops::gelu(mlp_.data(), mlp_.size(), pool);
        ops::linear(mlp_.data(), count, b.mlpOut, x_.data(), pool, true, &rounded_);
    }
    length_ += count;
    if (observer_)
        observer_(int(model_.decoderBlocks.size()), x_.data(), count);

    hidden_.resize(std::size_t(rowCount) * std::size_t(state_));
    for (int r = 0; r < rowCount; ++r) {
        if (rows[r] < 0 || rows[r] >= count)
            throw Error("The decoder was asked for logits of a row it was not given.");
        ops::layerNorm(x_.data() + std::size_t(rows[r]) * std::size_t(state_), 1, state_, model_.decoderNorm,
                       hidden_.data() + std::size_t(r) * std::size_t(state_));
    }
    if (logits && rowCount > 0)
        ops::product(hidden_.data(), rowCount, model_.tokenEmbedding, logits, pool, &rounded_);
}

}  // namespace whisper
