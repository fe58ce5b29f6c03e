#include "WhisperTestSupport.h"

#include "speech/whisper/Error.h"
#include "speech/whisper/Half.h"
#include "speech/whisper/Model.h"
#include "speech/whisper/TensorType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

using namespace whisper;

namespace {

std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string parseError(const std::vector<std::uint8_t>& bytes)
{
    try {
        Model::fromFile(ModelFile::parse(bytes.data(), bytes.size()));
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

void putI32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t v)
{
    std::memcpy(bytes.data() + at, &v, 4);
}

// Offset of the first tensor header: after magic, 11 hyper-parameters, the filterbank and the
// vocabulary.
std::size_t firstTensorOffset(const ModelFile& file)
{
    std::size_t at = 4 + 11 * 4 + 8 + file.filterbank().size() * 4 + 4;
    for (const auto& t : file.vocabulary())
        at += 4 + t.size();
    return at;
}

}  // namespace

TEST(ModelFile, HeaderOnlyFileHasTheRealHyperparametersFilterbankAndVocabulary)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    const auto file = ModelFile::open(headerModelPath());
    const Hyperparameters expected{51864, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
    EXPECT_EQ(file->hyperparameters(), expected);
    EXPECT_EQ(file->filterBands(), 80);
    EXPECT_EQ(file->filterBins(), 201);
    // The file's filterbank is the Slaney mel filterbank our generator computes.
    const std::vector<float> computed = melFilterbank(80);
    double worst = 0;
    for (std::size_t i = 0; i < computed.size(); ++i)
        worst = std::max(worst, double(std::fabs(computed[i] - file->filterbank()[i])));
    EXPECT_LT(worst, 1e-6);
    ASSERT_EQ(file->vocabulary().size(), 50257u);
    EXPECT_EQ(file->vocabulary()[0], "!");
    EXPECT_EQ(file->vocabulary()[50256], "<|endoftext|>");
    EXPECT_TRUE(file->tensors().empty());
    try {
        Model::fromFile(file);
        FAIL() << "a file without tensors made a model";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The model file lacks the tensor encoder.conv1.weight.");
    }
}

TEST(ModelFile, GeneratedFilesOfEveryTypeLoad)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    for (TensorType type : {TensorType::F32, TensorType::F16, TensorType::Q8_0, TensorType::Q5_0, TensorType::Q5_1}) {
        SCOPED_TRACE(tensorTypeName(type));
        const auto model = Model::load(generatedModel(type));
        EXPECT_EQ(model->hparams().audioState, 64);
        EXPECT_EQ(model->encoderBlocks.size(), 2u);
        EXPECT_EQ(model->decoderBlocks.size(), 2u);
        EXPECT_EQ(model->tokenEmbedding.type, type);
        EXPECT_EQ(model->tokenEmbedding.rows, 51864);
        EXPECT_EQ(model->encoderBlocks[1].mlpIn.weight.type, type);
        EXPECT_EQ(model->conv1.weight.type, type == TensorType::F32 ? TensorType::F32 : TensorType::F16);
        EXPECT_EQ(model->special().endOfText, 50256);
    }
}

TEST(ModelFile, EveryTruncationFailsWithAMessage)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    const auto bytes = readBytes(generatedModel(TensorType::Q5_1));
    const auto whole = ModelFile::parse(bytes.data(), bytes.size());
    std::vector<std::size_t> cuts{0, 1, 3, 4, 20, 48, 52, 60, 64000, 64330, 300000, bytes.size() - 1};
    const std::size_t tensors = firstTensorOffset(*whole);
    for (std::size_t k = 1; k < 40; ++k)
        cuts.push_back(tensors + k);  // inside the first tensor header and name
    std::mt19937 random(3);
    for (int i = 0; i < 150; ++i)
        cuts.push_back(std::uniform_int_distribution<std::size_t>(tensors, bytes.size() - 1)(random));
    for (std::size_t cut : cuts) {
        const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
        const std::string message = parseError(truncated);
        EXPECT_FALSE(message.empty()) << "cut at " << cut;
    }
    EXPECT_EQ(parseError(bytes), "");
}

TEST(ModelFile, CorruptFieldsAreNamed)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    const auto bytes = readBytes(generatedModel(TensorType::F16));
    const auto whole = ModelFile::parse(bytes.data(), bytes.size());
    const std::size_t tensor = firstTensorOffset(*whole);
    struct Case {
        std::size_t at;
        std::int32_t value;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0x12345678, "not a Whisper model"},
        {4, -5, "the vocabulary size is -5"},
        {16, 7, "the state is not divisible by the head count"},
        {48, 0, "the filterbank band count is 0"},
        {52, 1 << 30, "the filterbank bin count"},
        {tensor, 0, "dimension count is 0"},
        {tensor + 4, 1 << 20, "name length is 1048576"},
        {tensor + 8, 3, "unsupported type 3"},
        {tensor + 12, -1, "a tensor dimension is -1"},
        {tensor + 16, 1 << 30, "ends inside the data of tensor encoder.conv1.weight"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> corrupt = bytes;
        putI32(corrupt, c.at, c.value);
        const std::string message = parseError(corrupt);
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
    // A vocabulary token longer than the rest of the file.
    std::vector<std::uint8_t> corrupt = bytes;
    putI32(corrupt, 4 + 44 + 8 + whole->filterbank().size() * 4 + 4, 0x7fffffff);
    EXPECT_NE(parseError(corrupt).find("token 0 is 2147483647 bytes long"), std::string::npos);
}

TEST(ModelFile, RandomCorruptionNeverCrashes)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    const auto bytes = readBytes(generatedModel(TensorType::Q8_0));
    const auto whole = ModelFile::parse(bytes.data(), bytes.size());
    const std::size_t tensor = firstTensorOffset(*whole);
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint8_t> corrupt = bytes;
        for (int k = 0; k < 4; ++k) {
            // Mostly the header and tensor directory, where lengths live.
            const std::size_t at = k % 2 ? std::uniform_int_distribution<std::size_t>(0, 60)(random)
                                         : std::uniform_int_distribution<std::size_t>(tensor, tensor + 2000)(random);
            corrupt[at] = std::uint8_t(random());
        }
        parseError(corrupt);  // any outcome but a crash or an over-read
    }
}

TEST(TensorType, BlockTypesRoundTripWithinTheirPrecision)
{
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(256);
    for (float& v : values)
        v = normal(random);
    struct Case {
        TensorType type;
        double tolerance;  // relative to the block's largest magnitude
    };
    for (const Case c : {Case{TensorType::F16, 1e-3}, Case{TensorType::Q8_0, 1.0 / 127}, Case{TensorType::Q5_0, 1.0 / 15},
                         Case{TensorType::Q5_1, 1.0 / 15}}) {
        SCOPED_TRACE(tensorTypeName(c.type));
        std::vector<std::uint8_t> encoded(rowBytes(c.type, values.size()));
        quantizeRow(c.type, values.data(), encoded.data(), values.size());
        std::vector<float> decoded(values.size());
        dequantizeRow(c.type, encoded.data(), decoded.data(), values.size());
        for (std::size_t b = 0; b < values.size(); b += 32) {
            float amax = 0;
            for (std::size_t j = b; j < b + 32; ++j)
                amax = std::max(amax, std::fabs(values[j]));
            for (std::size_t j = b; j < b + 32; ++j)
                EXPECT_NEAR(decoded[j], values[j], c.tolerance * amax) << j;
        }
    }
    // Half conversions are exact where the value is representable, and round to nearest even.
    for (float v : {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 6.103515625e-05f, 5.9604645e-08f, 0.333251953125f})
        EXPECT_EQ(halfToFloat(floatToHalf(v)), v) << v;
    EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048), floatToHalf(1.0f));  // tie to even
    EXPECT_TRUE(std::isinf(halfToFloat(floatToHalf(1e6f))));
}
