#include "TestSupport.h"

#include "llm/AppleOnDeviceProvider.h"
#include "llm/Keychain.h"
#include "llm/LLMError.h"
#include "platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

namespace {

template<typename T>
Task<std::pair<std::optional<T>, QString>> capture(Task<T> task)
{
    std::pair<std::optional<T>, QString> r;
    try {
        r.first = co_await std::move(task);
    } catch (...) {
        r.second = errorDescription(std::current_exception());
    }
    co_return r;
}

}  // namespace

TEST(AppleOnDeviceProviderTest, WithoutASystemModelItIsUnavailableWithALinuxReason)
{
    ScopedTestEnv env;
    Platform::install(Platform{});
    EXPECT_FALSE(AppleOnDeviceProvider::isAvailable());
    EXPECT_EQ(AppleOnDeviceProvider::unavailableReason(), QStringLiteral("This computer has no on-device language model."));
    auto r = await(capture(AppleOnDeviceProvider().complete("s", "u", 6)), &env.scheduler);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, "This computer has no on-device language model.");
    EXPECT_EQ(env.scheduler.clock().monotonic(), 1000.0);
}

TEST(AppleOnDeviceProviderTest, UsesTheSystemModelWhenAvailableAndTimesOut)
{
    ScopedTestEnv env;
    FakePlatform fake;
    fake.languageModel.available = false;
    fake.languageModel.unavailableReason = "Still downloading.";
    auto refused = await(capture(AppleOnDeviceProvider().complete("s", "u", 6)), &env.scheduler);
    EXPECT_EQ(refused->second, "Still downloading.");
    EXPECT_TRUE(fake.languageModel.calls.isEmpty());

    fake.languageModel.available = true;
    fake.languageModel.reply = {true, "Tidy text.", {}};
    fake.languageModel.delaySeconds = 1;
    auto ok = await(capture(AppleOnDeviceProvider().complete("instructions", "words", 6)), &env.scheduler);
    ASSERT_TRUE(ok && ok->first);
    EXPECT_EQ(*ok->first, "Tidy text.");
    EXPECT_EQ(fake.languageModel.calls.last().instructions, "instructions");
    EXPECT_EQ(fake.languageModel.calls.last().prompt, "words");

    fake.languageModel.delaySeconds = 60;
    auto slow = await(capture(AppleOnDeviceProvider().complete("s", "u", 6)), &env.scheduler);
    EXPECT_EQ(slow->second, "The model took too long to respond.");

    fake.languageModel.delaySeconds = 0;
    fake.languageModel.reply = {false, {}, "Guardrail violation."};
    auto failed = await(capture(AppleOnDeviceProvider().complete("s", "u", 6)), &env.scheduler);
    EXPECT_EQ(failed->second, "Guardrail violation.");
}

TEST(KeychainTest, StoresReplacesAndDeletesUnderTheServiceName)
{
    FakePlatform fake;
    EXPECT_EQ(Keychain::get("claude.apiKey"), std::nullopt);
    EXPECT_TRUE(Keychain::set(QStringLiteral("first"), "claude.apiKey"));
    EXPECT_EQ(fake.credentials.secrets.value("com.halvren.Corvane/claude.apiKey"), "first");
    EXPECT_TRUE(Keychain::set(QStringLiteral("second"), "claude.apiKey"));
    EXPECT_EQ(Keychain::get("claude.apiKey"), QStringLiteral("second"));
    EXPECT_TRUE(Keychain::set(QStringLiteral(""), "claude.apiKey"));
    EXPECT_EQ(Keychain::get("claude.apiKey"), std::nullopt);
    EXPECT_TRUE(Keychain::set(std::nullopt, "claude.apiKey"));
    EXPECT_TRUE(fake.credentials.secrets.isEmpty());
}

TEST(KeychainTest, AFailedSaveIsReportedAndKeepsTheOldKey)
{
    FakePlatform fake;
    ASSERT_TRUE(Keychain::set(QStringLiteral("old"), "openai.apiKey"));
    fake.credentials.failure = "The keyring is locked.";
    QString error;
    EXPECT_FALSE(Keychain::set(QStringLiteral("new"), "openai.apiKey", &error));
    EXPECT_EQ(error, "The keyring is locked.");
    fake.credentials.failure.clear();
    EXPECT_EQ(Keychain::get("openai.apiKey"), QStringLiteral("old"));

    fake.credentials.reachable = false;
    EXPECT_EQ(Keychain::get("openai.apiKey"), std::nullopt);
}

TEST(KeychainTest, WithoutACredentialStoreNothingIsSaved)
{
    Platform::install(Platform{});
    QString error;
    EXPECT_FALSE(Keychain::set(QStringLiteral("key"), "local.apiKey", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Keychain::get("local.apiKey"), std::nullopt);
}
