#pragma once

#include "speech/whisper/Model.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace whisper {

// The text decoder with its caches: token and learned position embeddings, pre-norm blocks of
// causal self-attention (keys and values cached across steps), cross-attention over the encoder
// output (its keys and values computed once per window by setAudio), an MLP, a final norm, and
// logits by the token embedding.
//
// The caches are allocated once for the full text context; steps allocate nothing.
class Decoder {
public:
    explicit Decoder(const Model& model);

    // Computes the cross-attention keys and values for an encoder output of `positions` rows, and
    // clears the token cache.
    void setAudio(const std::vector<float>& encoded, int positions, ThreadPool* pool);
    // Forgets the tokens (the audio stays).
    void reset() { length_ = 0; }
    int length() const { return length_; }

    // Appends `count` tokens and writes the logits of the appended rows listed in `rows`
    // (indices into `tokens`) to `logits`, one vocabulary-sized row each. Throws Error when the
    // text context would overflow or a token is out of range.
    //
    // For fewer than four tokens every row comes out bit for bit as appending the tokens one at
    // a time gives it: each product of fewer than four rows runs row by row through the one-row
    // kernel, and the attentions and norms work per row. Checking a draft's tokens several at a
    // time (Transcriber) relies on it, and the draft tests hold it to it.
    void append(const int* tokens, int count, const int* rows, int rowCount, float* logits, ThreadPool* pool);
    // Forgets the last `count` tokens appended; their cache rows are written over by the next.
    void rewind(int count) { length_ = count >= length_ ? 0 : length_ - count; }

    // Called in `append` with the input of each block (`layer`) and of the final norm (`layer` ==
    // the number of blocks): `count` rows of the state width. For checking layer by layer
    // against a reference.
    using Observer = std::function<void(int layer, const float* x, int count)>;
    void setObserver(Observer observer) { observer_ = std::move(observer); }

    // The final-norm output of the last append, for checking against a reference.
    const std::vector<float>& lastHidden() const { return hidden_; }

private:
    const Model& model_;
    int state_;
    int audioPositions_ = 0;
    int length_ = 0;
    std::vector<std::vector<float>> keys_, values_;            // per layer: textContext × state
    // Per layer, laid out for ops::attentionByHead in F16: keys [head][d][positions], values
    // [head][positions][d]. A step reads each once, front to back.
    std::vector<std::vector<std::uint16_t>> crossKeys_, crossValues_;
    std::vector<float> embedding_, x_, norm_, q_, k_, v_, attended_, mlp_, hidden_;
    // The input of the products by block-quantised weights, rounded as the reference engines round
    // it (see ops::linear).
    Q8Rows rounded_;
    Observer observer_;
};

}  // namespace whisper
