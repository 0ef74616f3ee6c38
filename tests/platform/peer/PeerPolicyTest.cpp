// The policy made from the build's settings: what is accepted, and the error that stops the
// service for what is not.
#include "platform/peer/PeerPolicy.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramPolicy, TakesAbsoluteProgramsAndAUid) {
  auto policy = peer::ProgramPolicy("/usr/bin/orvoctl;/opt/tests/client", "501");
  ASSERT_TRUE(policy) << policy.error().Message();
  EXPECT_EQ(policy->programs, (std::vector<std::string>{"/usr/bin/orvoctl", "/opt/tests/client"}));
  EXPECT_EQ(policy->uid, 501u);
}

TEST(ProgramPolicy, RefusesWhatCannotNameAClient) {
  const struct {
    const char* programs;
    const char* uid;
    const char* error;
  } cases[] = {
      {"", "0", "no client program is set"},
      {"orvoctl", "0", "client program \"orvoctl\" is not an absolute path"},
      {"/bin/a;", "0", "client program \"\" is not an absolute path"},
      {"/bin/a", "", "client uid \"\" is not a uid"},
      {"/bin/a", "-1", "client uid \"-1\" is not a uid"},
      {"/bin/a", "12x", "client uid \"12x\" is not a uid"},
      {"/bin/a", "4294967295", "client uid \"4294967295\" is not a uid"},
  };
  for (const auto& c : cases) {
    auto policy = peer::ProgramPolicy(c.programs, c.uid);
    ASSERT_FALSE(policy) << c.programs << " " << c.uid;
    EXPECT_EQ(policy.error().Message(), c.error);
  }
}

TEST(UiRequirement, PinsCertificateKindTeamAndBundleIdentifiers) {
  auto developerId = peer::UiRequirement("developer-id", "AB12CD34EF", "com.velmora.ui;com.velmora.ui.helper", false);
  ASSERT_TRUE(developerId) << developerId.error().Message();
  EXPECT_EQ(*developerId,
            "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and "
            "certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = \"AB12CD34EF\" and "
            "(identifier \"com.velmora.ui\" or identifier \"com.velmora.ui.helper\")");
  auto development = peer::UiRequirement("development", "AB12CD34EF", "com.velmora.ui", true);
  ASSERT_TRUE(development) << development.error().Message();
  EXPECT_EQ(*development,
            "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.1] and "
            "certificate leaf[subject.OU] = \"AB12CD34EF\" and (identifier \"com.velmora.ui\")");
}

TEST(UiRequirement, RefusesSettingsThatWouldLetOtherCodeIn) {
  const struct {
    const char* certificate;
    const char* team;
    const char* ids;
    bool developmentBuild;
    const char* error;
  } cases[] = {
      {"development", "AB12CD34EF", "com.velmora.ui", false,
       "a development certificate is accepted by a development build only"},
      {"apple-development", "AB12CD34EF", "com.velmora.ui", true,
       "certificate kind \"apple-development\" is neither \"developer-id\" nor \"development\""},
      {"developer-id", "", "com.velmora.ui", false, "team identifier \"\" is not ten capital letters and digits"},
      {"developer-id", "ab12cd34ef", "com.velmora.ui", false,
       "team identifier \"ab12cd34ef\" is not ten capital letters and digits"},
      {"developer-id", "AB12CD34EF\" or identifier \"x", "com.velmora.ui", false,
       "team identifier \"AB12CD34EF\\\" or identifier \\\"x\" is not ten capital letters and digits"},
      {"developer-id", "AB12CD34EF", "", false, "no bundle identifier is set"},
      {"developer-id", "AB12CD34EF", "com.velmora.ui\" or anchor apple", false,
       "bundle identifier \"com.velmora.ui\\\" or anchor apple\" is not valid"},
      {"developer-id", "AB12CD34EF", "com.velmora.ui;", false, "bundle identifier \"\" is not valid"},
  };
  for (const auto& c : cases) {
    auto requirement = peer::UiRequirement(c.certificate, c.team, c.ids, c.developmentBuild);
    ASSERT_FALSE(requirement) << *requirement;
    EXPECT_EQ(requirement.error().Message(), c.error);
  }
}

// A valid signature is not enough: what could put other code into the process is refused.
TEST(CodeRefusal, RefusesCodeThatOthersCouldChange) {
  using namespace peer::code;
  constexpr std::uint32_t kGood = kStatusValid | 0x100 | 0x200;  // valid, hard, kill
  const struct {
    const char* name;
    peer::CodeFacts facts;
    const char* refusal;
  } cases[] = {
      {"the genuine UI", {kGood, kSignatureRuntime, {"com.apple.security.network.client"}}, ""},
      {"no longer valid", {kGood & ~kStatusValid, kSignatureRuntime, {}}, "its code is no longer valid"},
      {"debugged", {kGood | kStatusDebugged, kSignatureRuntime, {}}, "it is being debugged"},
      {"without the hardened runtime", {kGood, 0x2, {}}, "not signed with the hardened runtime"},
      {"get-task-allow", {kGood, kSignatureRuntime, {"com.apple.security.get-task-allow"}},
       "has the com.apple.security.get-task-allow entitlement"},
      {"dyld environment", {kGood, kSignatureRuntime, {"com.apple.security.cs.allow-dyld-environment-variables"}},
       "has the com.apple.security.cs.allow-dyld-environment-variables entitlement"},
      {"no library validation",
       {kGood,
        kSignatureRuntime,
        {"com.apple.security.app-sandbox", "com.apple.security.cs.disable-library-validation"}},
       "has the com.apple.security.cs.disable-library-validation entitlement"},
  };
  for (const auto& c : cases) EXPECT_EQ(peer::CodeRefusal(c.facts), c.refusal) << c.name;
}

}  // namespace
