#pragma once

#include "speech/whisper/SpecialTokens.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace whisper {

// Byte-level BPE as Whisper uses it: text is cut into pieces by the GPT-2 pattern (contractions,
// letter runs, digit runs, other-symbol runs, whitespace), and each piece's UTF-8 bytes are merged
// pairwise, always merging the adjacent pair whose joined bytes have the lowest rank, where a
// token's rank is its id. Ids from SpecialTokens::endOfText on are special and never produced by
// encoding.
class Tokenizer {
public:
    // `tokens` are the BPE tokens' bytes in id order (a model file's vocabulary, or a rank file).
    Tokenizer(std::vector<std::string> tokens, int vocabularySize);
    // Reads a rank file (one "base64-token rank" per line). Throws Error.
    static Tokenizer fromTiktokenFile(const std::string& path, int vocabularySize);

    const SpecialTokens& special() const { return special_; }
    int vocabularySize() const { return special_.vocabularySize; }

    // `text` is UTF-8.
    std::vector<int> encode(const std::string& text) const;
    // The UTF-8 bytes of the tokens; special tokens are left out.
    std::string decode(const std::vector<int>& tokens) const;
    // The bytes of one token (empty for a special token).
    std::string tokenBytes(int token) const;

private:
    void encodePiece(const std::string& piece, std::vector<int>& out) const;

    std::vector<std::string> tokens_;
    std::unordered_map<std::string, int> ranks_;
    SpecialTokens special_;
};

}  // namespace whisper
