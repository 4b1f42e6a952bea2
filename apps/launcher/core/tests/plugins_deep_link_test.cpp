#include <gtest/gtest.h>

#include "plugin_call.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/plugins.h"
#include "src/config/config.h"

namespace corvane::shell::plugins {
namespace {

using nlohmann::json;
using testing::call_plugin;

// Scheme matching ignores case and needs only the scheme and a colon. The text must be valid UTF-8
// with no space or control character, so a stray 0xff byte is refused while a correctly encoded
// two-byte letter passes. A different scheme sharing the prefix, a bare word, a path that contains
// a URL, and the empty string are all refused.
TEST(DeepLink, AcceptsOnlyUrlsOfItsSchemes) {
  DeepLinkPlugin p({"corvane"});
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"corvane://auth/callback?token=abc", true},
      {"CORVANE://auth/callback", true},
      {"corvane:", true},
      {"corvane-dev://auth/callback", false},
      {"https://corvane.ai/", false},
      {"corvane", false},
      {"/home/u/corvane://x", false},
      {"--flag", false},
      {"corvane://a b", false},
      {"corvane://a\nb", false},
      {"corvane://auth/callback?token=\xff", false},
      {"corvane://auth/callback?token=caf\xc3\xa9", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.accepts(c.text), c.accepted) << c.text;
  // url_scheme lowercases the scheme and keeps +, . and -, but gives "" when the first character
  // is a digit.
  EXPECT_EQ(url_scheme("Corvane+x.y-z://"), "corvane+x.y-z");
  EXPECT_EQ(url_scheme("1corvane://"), "");
}

TEST(DeepLink, SchemesComeFromTheConfiguration) {
  auto p = make_deep_link_plugin(corvane::config::deep_link_schemes());
  EXPECT_TRUE(p->accepts("corvane://auth/callback"));
  EXPECT_EQ(p->name(), "deep-link");
}

// An event emitted before anyone listens would be lost. So the cold-start URL is held until
// deliver_pending runs after the listener is added, and its payload is a JSON array of URLs.
TEST(DeepLink, ColdStartUrlsWaitForTheSubscription) {
  testing::FakeApp app;
  DeepLinkPlugin p({"corvane"});
  std::vector<std::string> seen;
  p.handle_launch_args(app, {"/usr/bin/corvane-launcher", "corvane://auth/callback?token=1", "--x"});
  EXPECT_TRUE(app.events().empty()) << "nobody listens yet";

  app.listen("deep-link://new-url", [&](const std::string& payload) { seen.push_back(payload); });
  p.deliver_pending(app);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(json::parse(seen[0]), (json{"corvane://auth/callback?token=1"}));
  // The second deliver_pending finds nothing held, so the listener sees the cold-start URL just
  // once.
  p.deliver_pending(app);
  EXPECT_EQ(seen.size(), 1u) << "delivered once";

  // Later launches are emitted at once, one event per launch with all its URLs.
  p.handle_launch_args(app, {"corvane://a", "other", "corvane://b"});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(json::parse(seen[1]), (json{"corvane://a", "corvane://b"}));
  p.handle_launch_args(app, {"no-url", "https://x/"});
  EXPECT_EQ(seen.size(), 2u) << "a launch without our URL emits nothing";

  // get_current still returns the cold-start URLs after they were delivered, and the later
  // launches do not change it.
  auto current = call_plugin(p, app, "get_current");
  ASSERT_TRUE(current.handled);
  EXPECT_EQ(current.answer.value(), (json{"corvane://auth/callback?token=1"}));
  EXPECT_FALSE(call_plugin(p, app, "register").handled);
}

// Here deliver_pending has already run with nothing held. A later launch then goes straight out as
// an event, and get_current stays null.
TEST(DeepLink, WithoutColdStartUrlGetCurrentIsNull) {
  testing::FakeApp app;
  DeepLinkPlugin p({"corvane"});
  p.deliver_pending(app);
  p.handle_launch_args(app, {"corvane://later"});
  EXPECT_EQ(call_plugin(p, app, "get_current").answer.payload, "null");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "deep-link://new-url");
}

}  // namespace
}  // namespace corvane::shell::plugins
