#include "audio/AudioDSP.h"

#include <gtest/gtest.h>

namespace {

TEST(AudioDSP, NormaliseOnlyAmplifiesAndCapsTheGain)
{
    struct Case {
        std::vector<float> in;
        std::vector<float> out;
    };
    const Case cases[] = {
        {{0.3f, -0.15f}, {0.6f, -0.3f}},
        {{0.58f}, {0.58f}},  // gain 1.034 is not above 1.05
        {{0.001f}, {0.016f}},  // capped at 16
        {{0.f, 0.f}, {0.f, 0.f}},
        {{0.9f, -0.2f}, {0.9f, -0.2f}},  // never attenuates
        {{}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<float> got = AudioDSP::normalise(c.in, 0.6f, 16.f);
        ASSERT_EQ(got.size(), c.out.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.out[i], 1e-6) << "sample " << i << " of a case with " << c.in.size();
    }
}

TEST(AudioDSP, SilenceLooksForTheLoudestTenthOfASecond)
{
    EXPECT_TRUE(AudioDSP::isSilent({}));
    EXPECT_FALSE(AudioDSP::isSilent(std::vector<float>(1599, 0.003f)));
    EXPECT_TRUE(AudioDSP::isSilent(std::vector<float>(1599, 0.002f)));
    EXPECT_TRUE(AudioDSP::isSilent(std::vector<float>(48000, 0.f)));

    std::vector<float> burst(48000, 0.f);
    std::fill(burst.begin() + 8000, burst.begin() + 9600, 0.01f);  // one window on the 800 grid
    EXPECT_FALSE(AudioDSP::isSilent(burst));

    // A loud trailing part shorter than a window is not examined on its own.
    std::vector<float> tail(2000, 0.f);
    std::fill(tail.begin() + 1700, tail.end(), 0.5f);
    EXPECT_TRUE(AudioDSP::isSilent(tail));
}

}  // namespace
