// The call route without a display: invoke key, envelope, origin check, the
// router's refusals and hand-overs, and the event plug-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <set>

#include "fakes/fake_app.h"
#include "shell/events.h"
#include "shell/invoke_key.h"
#include "shell/ipc.h"
#include "src/config/permissions.h"

namespace corvane::shell {
namespace {

using testing::FakeApp;
using testing::RecordingReply;

TEST(InvokeKey, Z85KnownVectorAndRoundTrip) {
  // The reference vector of the Z85 alphabet.
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Eight bytes give ten characters, since each 4-byte group is written as 5 alphabet characters.
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), std::string(reinterpret_cast<const char*>(hello), 8));
  // The lowest and highest 32-bit groups must both survive the round trip.
  const std::uint8_t edges[] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_decode(z85_encode(edges)), std::string(reinterpret_cast<const char*>(edges), 8));
  EXPECT_FALSE(z85_decode("Hell"));                     // not a multiple of 5
  EXPECT_FALSE(z85_decode("Hello\"orld"));              // outside the alphabet
  EXPECT_FALSE(z85_decode("#####"));                    // above 32 bits
}

// Sixteen random bytes encode to twenty characters (16 / 4 × 5).
TEST(InvokeKey, FreshKeysArePrintableTwentyCharactersOfSixteenBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto key = generate_invoke_key();
    ASSERT_EQ(key.size(), kInvokeKeyChars);
    for (char c : key) {
      // Rejects space and control bytes, DEL, both quote marks and the backslash.
      EXPECT_TRUE(c > ' ' && c < 127 && c != '"' && c != '\\' && c != '\'') << key;
    }
    auto raw = z85_decode(key);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), kInvokeKeyBytes);
    seen.insert(key);
  }
  // Sixty-four distinct keys out of 64 draws means no repeats in this sample.
  EXPECT_EQ(seen.size(), 64u);
}

// The wrong keys differ in the last character, differ in the first, are one character short, or
// are empty.
TEST(InvokeKey, MatchesOnlyTheWholeKey) {
  const std::string key = "0123456789abcdefghij";
  EXPECT_TRUE(invoke_key_matches(key, key));
  EXPECT_FALSE(invoke_key_matches(key, "0123456789abcdefghiJ"));
  EXPECT_FALSE(invoke_key_matches(key, "1123456789abcdefghij"));
  EXPECT_FALSE(invoke_key_matches(key, "0123456789abcdefghi"));
  EXPECT_FALSE(invoke_key_matches(key, ""));
  // Two empty strings do not match either, so an empty expected key admits no call.
  EXPECT_FALSE(invoke_key_matches("", ""));
}

// Only scheme app with host exactly localhost counts. A path, query or fragment may follow or be
// absent, but a longer host, userinfo, a port or another scheme is refused.
TEST(Origin, OnlyAppLocalhost) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost?x=1", true},
      {"app://localhost#top", true},
      {"app://localhost.evil/", false},
      {"app://localhost@evil/", false},
      {"app://localhost:8080/", false},
      {"app://evil/", false},
      {"https://localhost/", false},
      {"http://app://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

// args stays raw JSON text. The envelope only splits out cmd, key and the bytes flag.
TEST(Envelope, ReadsTheThreeFormsAndKeepsArgsVerbatim) {
  auto e = parse_envelope(R"({"cmd":"fetch_text","args":{"proxy":{"host":"a","host":"b"}},"key":"k"})");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->cmd, "fetch_text");
  EXPECT_EQ(e->key, "k");
  // Duplicate members reach the dispatcher untouched: it reports them.
  EXPECT_EQ(e->args_json, R"({"proxy":{"host":"a","host":"b"}})");
  EXPECT_FALSE(e->bytes);

  auto none = parse_envelope(R"({"key":"k","cmd":"get_session"})");
  ASSERT_TRUE(none);
  // A missing args member becomes "{}" when no bytes flag is set.
  EXPECT_EQ(none->args_json, "{}");

  auto bytes = parse_envelope(R"({"cmd":"verify_checksum","key":"k","bytes":true})");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->bytes);
  // With bytes set and no args, args_json stays empty rather than "{}". This is why fetch_text is
  // recorded with two spaces in ProgramCommandsSkipThePermissionTable.
  EXPECT_EQ(bytes->args_json, "");

  auto scalar = parse_envelope(R"({"cmd":"c","key":"k","args":[1,2]})");
  ASSERT_TRUE(scalar);
  // args need not be an object at this stage. A non-object is reported later by the command, as
  // EventPluginArgumentErrors shows for the event plug-in.
  EXPECT_EQ(scalar->args_json, "[1,2]");
}

// The cases cover a non-object top level, a missing cmd or key, wrongly typed members, repeated
// cmd or key (even with the same value), unclosed args, a non-boolean bytes flag, trailing text
// and a byte that is not UTF-8 inside cmd.
TEST(Envelope, RefusesMalformedMessages) {
  const char* bad[] = {
      "",
      "null",
      "[]",
      R"("text")",
      R"({"cmd":"c"})",
      R"({"key":"k"})",
      R"({"cmd":1,"key":"k"})",
      R"({"cmd":"c","key":null})",
      R"({"cmd":"c","cmd":"d","key":"k"})",
      R"({"cmd":"c","key":"k","key":"k"})",
      R"({"cmd":"c","key":"k","args":{})",
      R"({"cmd":"c","key":"k","bytes":"yes"})",
      R"({"cmd":"c","key":"k"} trailing)",
      "{\"cmd\":\"c\xff\",\"key\":\"k\"}",
  };
  for (const char* m : bad) EXPECT_FALSE(parse_envelope(m)) << m;
}

class RouterTest : public ::testing::Test {
 protected:
  static constexpr const char* kPage = "app://localhost/index.html";

  // The Deps callbacks reach table_ and event_plugin_ through this, so each call reads the
  // fixture's members as they are then. Page events from the plug-in are only recorded, never
  // delivered to a page.
  void SetUp() override {
    table_ = permissions::build_permission_table();
    event_plugin_ = make_event_plugin(registry_, [this](const std::string& e, std::string p,
                                                        std::optional<std::string> to) {
      page_events_.push_back({e, p, to});
    });
    router_ = std::make_unique<IpcRouter>(IpcRouter::Deps{
        &app_, key_,
        [this](std::string_view n, const CallOrigin& o) { return permissions::check_plugin_command(table_, n, o); },
        [this](std::string_view n) -> Plugin* { return n == "event" ? event_plugin_.get() : nullptr; },
        [this](CommandCall call) {
          if (call.name == "later") {  // as a task command: answered after the hand-over
            later_.push_back(call.reply);
            return true;
          }
          // Returning false tells the router the name is unknown, and it answers "Command <name>
          // not found".
          if (call.name != "get_session" && call.name != "fetch_text") return false;
          // Each accepted call is recorded as its name, a space and its raw args text, with "
          // bytes" appended when a byte payload came with it.
          calls_.push_back(call.name + " " + call.args_json + (call.bytes_payload ? " bytes" : ""));
          call.reply->resolve(nullptr);
          return true;
        }});
  }

  // cmd and key are JSON-escaped, but args is pasted in raw, so a test can send args that are not
  // an object or not valid JSON.
  std::string message(const std::string& cmd, const std::string& args, const std::string& key) {
    return R"({"cmd":)" + nlohmann::json(cmd).dump() + R"(,"args":)" + args + R"(,"key":)" +
           nlohmann::json(key).dump() + "}";
  }
  // route answers synchronously here. A missing answer fails the test and returns a placeholder,
  // so later checks fail instead of dereferencing nothing.
  RecordingReply::Answer route(const std::string& msg, const char* page = kPage) {
    auto reply = std::make_shared<RecordingReply>();
    router_->route(page, msg, reply);
    auto a = reply->peek();
    EXPECT_TRUE(a) << msg;
    EXPECT_EQ(reply->deliveries(), 1) << msg;
    return a.value_or(RecordingReply::Answer{false, "<none>"});
  }

  struct PageEvent {
    std::string event, payload;
    std::optional<std::string> to;
  };
  FakeApp app_;
  // Each test gets its own random key, so no wrong-key case can match by chance from an earlier
  // test.
  std::string key_ = generate_invoke_key();
  permissions::PermissionTable table_;
  EventRegistry registry_;
  std::unique_ptr<Plugin> event_plugin_;
  std::unique_ptr<IpcRouter> router_;
  std::vector<std::string> calls_;
  // Replies of "later" calls are kept so a test can answer them after the router has handed them
  // over.
  std::vector<std::shared_ptr<Reply>> later_;
  std::vector<PageEvent> page_events_;
};

// A correct key does not get past a foreign origin, and origin, key and envelope refusals each
// answer with their own fixed text.
TEST_F(RouterTest, RefusalsRunNothing) {
  struct Case {
    std::string msg;
    const char* page;
    std::string_view text;
  } cases[] = {
      {message("get_session", "{}", key_), "https://evil.example/", kRefusedOrigin},
      {message("get_session", "{}", key_), "app://localhost.evil/", kRefusedOrigin},
      {message("get_session", "{}", key_), "", kRefusedOrigin},
      {message("get_session", "{}", "wrong-key-0123456789"), kPage, kRefusedKey},
      {message("get_session", "{}", ""), kPage, kRefusedKey},
      {R"({"cmd":"get_session","args":{}})", kPage, kRefusedMessage},
      {"not json", kPage, kRefusedMessage},
      {message("plugin:event|emit", R"({"event":"x"})", key_.substr(1) + "x"), kPage, kRefusedKey},
  };
  for (const auto& c : cases) {
    auto a = route(c.msg, c.page);
    EXPECT_FALSE(a.ok) << c.msg;
    EXPECT_EQ(a.payload, c.text) << c.msg;
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(page_events_.empty());
}

// Non-plugin names never reach check_plugin_command, so they run without any grant in the table.
TEST_F(RouterTest, ProgramCommandsSkipThePermissionTable) {
  auto a = route(message("get_session", "{}", key_));
  EXPECT_TRUE(a.ok) << a.payload;
  // No args member and bytes true: args_json is empty, hence the double space in the recorded
  // entry.
  auto b = route(R"({"cmd":"fetch_text","key":")" + key_ + R"(","bytes":true})");
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(calls_, (std::vector<std::string>{"get_session {}", "fetch_text  bytes"}));
}

TEST_F(RouterTest, UnknownNamesAnswerCommandNotFound) {
  // Near misses, a different letter case and the empty name all fail. Matching is exact.
  for (std::string name : {"", "get_sessio", "get_sessions", "Get_session", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
    auto a = route(message(name, "{}", key_));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "Command " + name + " not found");
  }
  // A long name is quoted by its start only, cut between characters; so is a plug-in command refused.
  const std::string long_name = std::string(127, 'x') + "\u00e9" + std::string(100000, 'y');
  EXPECT_EQ(route(message(long_name, "{}", key_)).payload, "Command " + std::string(127, 'x') + "\u2026 not found");
  // The permission refusal quotes an all-ASCII name at exactly 128 bytes, with a lowercase
  // "command … not allowed" text.
  const std::string long_plugin = "plugin:os|" + std::string(100000, 'z');
  EXPECT_EQ(route(message(long_plugin, "{}", key_)).payload,
            "command " + long_plugin.substr(0, 128) + "\u2026 not allowed");
}

// A long message is read on a worker; a read that throws (an allocation that
// fails, say) still answers its call, and the channel reads the next message.
TEST_F(RouterTest, ALongMessageWhoseReadThrowsIsAnsweredAndTheNextOneIsRead) {
  // The two deques stand in for the worker and the main loop, so the test decides when each hop
  // runs.
  std::deque<std::function<void()>> worker, main_loop;
  int reads = 0;
  LongMessageHops hops{[&](std::function<void()> w) { worker.push_back(std::move(w)); },
                       [&](std::function<void()> m) { main_loop.push_back(std::move(m)); },
                       [&](const IpcRouter& r, std::string_view uri, std::string_view text) {
                         // Only the first read throws. Later reads use the router's own prepare
                         // step.
                         if (++reads == 1) throw std::bad_alloc();
                         return r.prepare(uri, text);
                       }};
  // As the window's inbox does: one long message at a time, the next once the last one is done.
  std::shared_ptr<IpcRouter> router(router_.get(), [](IpcRouter*) {});
  // The message text is passed as a malloc'd C string, freed with free when the last holder lets
  // go.
  auto dup = [](const std::string& s) {
    return std::shared_ptr<const char>(::strdup(s.c_str()), [](const char* p) { std::free(const_cast<char*>(p)); });
  };
  // Padding of kInlineMessageUnits spaces makes each message at least that long, so it takes the
  // long-message path.
  const std::string pad(kInlineMessageUnits, ' ');
  std::deque<std::pair<std::string, std::shared_ptr<RecordingReply>>> inbox;
  for (const char* cmd : {"get_session", "fetch_text", "later"})
    inbox.emplace_back(message(cmd, "{\"pad\":\"" + pad + "\"}", key_), std::make_shared<RecordingReply>());
  // A copy of the queue keeps each reply reachable after take() pops its entry.
  const auto replies = inbox;
  bool reading = false;
  int nexts = 0;
  // take starts a read only when none is running. The done callback clears the flag and pulls the
  // next message, so reads run strictly one after another.
  std::function<void()> take = [&] {
    if (reading || inbox.empty()) return;
    auto [text, reply] = inbox.front();
    inbox.pop_front();
    reading = true;
    read_long_message(router, kPage, dup(text), reply, hops, [&] {
      ++nexts;
      reading = false;
      take();
    });
  };
  take();
  // Each turn runs the worker jobs, then the main-loop jobs. A queue is moved out before it runs,
  // so jobs queued meanwhile wait for the next turn. Ten turns bound a run that never settles.
  for (int turns = 0; turns < 10 && (!worker.empty() || !main_loop.empty()); ++turns) {
    for (auto* q : {&worker, &main_loop}) {
      auto jobs = std::move(*q);
      q->clear();
      for (auto& job : jobs) job();
    }
  }
  // Three reads and three done callbacks: the throwing read did not stop the channel.
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(nexts, 3);
  // A call that answers after its hand-over is left to answer.
  ASSERT_EQ(later_.size(), 1u);
  // The "later" call was handed over, so the read left it unanswered until the handler resolves
  // it.
  EXPECT_FALSE(replies[2].second->peek());
  later_[0]->resolve(nullptr);
  EXPECT_TRUE(replies[2].second->peek()->ok);
  auto first = replies[0].second->peek();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->ok);
  // The call whose read threw is answered with the unread refusal, and its command never ran.
  EXPECT_EQ(first->payload, kRefusedUnread);
  auto second = replies[1].second->peek();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->ok) << second->payload;
  for (const auto& [text, reply] : replies) EXPECT_EQ(reply->deliveries(), 1);
  // Only fetch_text is recorded. get_session was never read, and "later" keeps its reply instead
  // of recording.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].starts_with("fetch_text ")) << calls_[0];
}

// No worker to take the message (the runtime could not start the task): the
// call is answered at once and the channel goes on.
TEST_F(RouterTest, ALongMessageNoWorkerTookIsAnsweredAtOnce) {
  std::shared_ptr<IpcRouter> router(router_.get(), [](IpcRouter*) {});
  auto reply = std::make_shared<RecordingReply>();
  int nexts = 0;
  // The worker hop throws as it is handed the job. The main-loop hop runs inline, so the answer
  // and the done callback happen within read_long_message. No read function or text is needed.
  LongMessageHops hops{[](std::function<void()>) { throw std::bad_alloc(); }, [](std::function<void()> m) { m(); },
                       nullptr};
  read_long_message(router, kPage, std::shared_ptr<const char>(), reply, hops, [&] { ++nexts; });
  auto a = reply->peek();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->payload, kRefusedUnread);
  EXPECT_EQ(nexts, 1);
  EXPECT_TRUE(calls_.empty());
}

// The answer channel: a value that cannot be written as JSON (a text that is
// not UTF-8, as a peer may send) rejects the call instead; an error text is
// always valid UTF-8; only the first answer counts.
TEST(Reply, AnAnswerThatCannotBeWrittenBecomesAnErrorAndErrorTextsAreText) {
  auto good = std::make_shared<RecordingReply>();
  // ordered_json keeps b before a, and the expected payload depends on that order.
  good->resolve(nlohmann::ordered_json{{"b", "caf\u00e9"}, {"a", 1}});
  EXPECT_EQ(good->wait().ok, true);
  EXPECT_EQ(good->wait().payload, "{\"b\":\"caf\u00e9\",\"a\":1}");

  // Each text holds bytes that are not valid UTF-8. The second resolve is ignored, so deliveries
  // stays at 1.
  for (const std::string bad : {"https://evil.example/\xFF", "\xC3", "\xED\xA0\x80", "ok \xC0\xAF"}) {
    auto reply = std::make_shared<RecordingReply>();
    reply->resolve(nlohmann::ordered_json{{"path", bad}});
    reply->resolve(nullptr);
    EXPECT_EQ(reply->deliveries(), 1);
    EXPECT_FALSE(reply->wait().ok) << bad;
    EXPECT_EQ(reply->wait().payload, kUnsendableAnswer) << bad;
  }

  // Each pair is a rejection text and the text the page receives. Ill-formed runs show as U+FFFD,
  // and valid text, four-byte characters included, passes unchanged.
  const std::pair<std::string, std::string> rejected[] = {
      {"error sending request for url (https://evil.example/\xFF)",
       "error sending request for url (https://evil.example/\uFFFD)"},
      {"broken \xE2\x82 and \xF0\x9F\x98", "broken \uFFFD and \uFFFD"},
      {"valid \u00e9 \u20ac \U0001D11E", "valid \u00e9 \u20ac \U0001D11E"},
  };
  for (const auto& [text, shown] : rejected) {
    auto reply = std::make_shared<RecordingReply>();
    reply->reject(text);
    reply->resolve(nullptr);
    EXPECT_EQ(reply->deliveries(), 1);
    EXPECT_FALSE(reply->wait().ok);
    EXPECT_EQ(reply->wait().payload, shown);
  }
}

// The expected refusal is whatever the table answers for the origin {"main", true}, so the test
// follows the table's own text.
TEST_F(RouterTest, PluginCallsPassThePermissionCheckFirst) {
  // Not granted: refused with the table's text before any plug-in is looked up.
  for (const char* name : {"plugin:os|hostname", "plugin:window-state|filename", "plugin:nothing|here"}) {
    auto a = route(message(name, "{}", key_));
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.payload, *permissions::check_plugin_command(table_, name, {"main", true})) << name;
  }
  // Granted but served by no plug-in here.
  auto missing = route(message("plugin:image|new", "{}", key_));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, "Command plugin:image|new not found");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RouterTest, EventPluginListensUnlistensAndEmitsToPageListenersOnly) {
  std::vector<std::string> native;
  // A native listener on the same event must stay silent when a page emits.
  app_.listen("deep-link://new-url", [&](const std::string& p) { native.push_back(p); });

  // The page gives handler ids 7 and 9. listen answers with a new event id for each.
  auto l1 = route(message("plugin:event|listen", R"({"event":"deep-link://new-url","target":{"kind":"Any"},"handler":7})", key_));
  ASSERT_TRUE(l1.ok) << l1.payload;
  auto l2 = route(message("plugin:event|listen", R"({"event":"deep-link://new-url","target":{"kind":"Any"},"handler":9})", key_));
  ASSERT_TRUE(l2.ok);
  auto id1 = l1.value().get<std::uint64_t>(), id2 = l2.value().get<std::uint64_t>();
  EXPECT_NE(id1, id2);
  // page_targets lists pairs of handler id and event id in registration order.
  EXPECT_EQ(registry_.page_targets("deep-link://new-url", std::nullopt),
            (std::vector<PageTarget>{{7, id1}, {9, id2}}));

  auto e = route(message("plugin:event|emit", R"({"event":"deep-link://new-url","payload":["corvane://auth/callback?token=x"]})", key_));
  ASSERT_TRUE(e.ok);
  // One page event is recorded for the emit, even with two listeners registered. The payload keeps
  // its raw JSON text.
  ASSERT_EQ(page_events_.size(), 1u);
  EXPECT_EQ(page_events_[0].event, "deep-link://new-url");
  EXPECT_EQ(page_events_[0].payload, R"(["corvane://auth/callback?token=x"])");
  EXPECT_TRUE(native.empty()) << "a page must not reach native listeners";

  auto to = route(message("plugin:event|emit_to", R"({"target":"main","event":"x","payload":1})", key_));
  ASSERT_TRUE(to.ok) << to.payload;
  // emit_to records the target label. A plain emit leaves it empty.
  EXPECT_EQ(page_events_.back().to, std::optional<std::string>("main"));

  // Unlisten by event id removes only that listener and keeps the other.
  auto u = route(message("plugin:event|unlisten", R"({"event":"deep-link://new-url","eventId":)" + std::to_string(id1) + "}", key_));
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(registry_.page_targets("deep-link://new-url", std::nullopt), (std::vector<PageTarget>{{9, id2}}));
}

// Each error names the failing argument and the short command name.
TEST_F(RouterTest, EventPluginArgumentErrors) {
  struct Case {
    std::string cmd, args, text;
  } cases[] = {
      {"listen", R"({"target":{"kind":"Any"},"handler":1})",
       "invalid args `event` for command `listen`: expected an event name"},
      {"listen", R"({"event":"a b","handler":1})",
       "invalid args `event` for command `listen`: an event name is made of letters, digits and - / : _"},
      {"listen", R"({"event":"x","handler":"1"})", "invalid args `handler` for command `listen`: expected a callback id"},
      {"listen", R"({"event":"x","target":5,"handler":1})",
       "invalid args `target` for command `listen`: expected a target label or {kind, label}"},
      {"unlisten", R"({"event":"x","eventId":-1})", "invalid args `eventId` for command `unlisten`: expected an event id"},
      {"emit", R"({"payload":1})", "invalid args `event` for command `emit`: expected an event name"},
      {"emit_to", R"({"event":"x"})", "invalid args `target` for command `emit_to`: expected a target label"},
  };
  for (const auto& c : cases) {
    auto a = route(message("plugin:event|" + c.cmd, c.args, key_));
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.payload, c.text) << c.args;
  }
  auto not_object = route(message("plugin:event|emit", "[1]", key_));
  // A non-object args is reported under `args` with the full plugin:event|emit name.
  EXPECT_EQ(not_object.payload, "invalid args `args` for command `plugin:event|emit`: expected an argument object");
  EXPECT_TRUE(page_events_.empty());
  // None of the failing calls emitted anything or left a listener behind.
  EXPECT_TRUE(registry_.page_targets("x", std::nullopt).empty());
}

// Random damage to valid messages: every message is answered exactly once, and
// nothing runs unless the message still names a command with the right key.
TEST_F(RouterTest, RandomlyDamagedMessagesAreAnsweredOnceAndRunNothingWithoutTheKey) {
  // A fixed seed makes every damaged message repeat on each run.
  std::mt19937 rng(20261215);
  const std::string seeds[] = {
      message("get_session", "{}", key_),
      message("fetch_text", R"({"url":"https://x","proxy":{"scheme":"http","host":"h","port":8080}})", key_),
      message("plugin:event|emit", R"({"event":"e","payload":[1,{"a":null}]})", key_),
      R"({"cmd":"get_session","key":")" + key_ + R"(","bytes":true})",
  };
  // The pool holds JSON punctuation, whitespace, letters and digits, an embedded NUL byte and two
  // non-ASCII bytes. sizeof minus one leaves out only the terminator.
  const char alphabet[] = "{}[]\":,\\ \t\nabcnull0123456789-+.eE\x00\xff\xc3";
  for (int i = 0; i < 20000; ++i) {
    std::string m = seeds[rng() % std::size(seeds)];
    // One to four edits per message, each one a replacement, an erase of 1 to 3 bytes, or an
    // insertion.
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !m.empty(); ++e) {
      std::size_t at = rng() % m.size();
      switch (rng() % 3) {
        case 0: m[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: m.erase(at, 1 + rng() % 3); break;
        default: m.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
      }
    }
    auto before = calls_.size();
    auto reply = std::make_shared<RecordingReply>();
    router_->route(kPage, m, reply);
    ASSERT_EQ(reply->deliveries(), 1) << m;
    // When a command ran, the damaged text must still parse as an envelope that carries the exact
    // key.
    if (calls_.size() != before) {
      auto env = parse_envelope(m);
      ASSERT_TRUE(env) << m;
      EXPECT_EQ(env->key, key_) << m;
    }
  }
}

// Listener ids come back from add_page_listener. page_targets returns handler and id pairs in
// registration order.
TEST(EventRegistry, TargetsAndPageReplacement) {
  EventRegistry r;
  auto any = r.add_page_listener("e", std::nullopt, 1);
  auto main = r.add_page_listener("e", "main", 2);
  r.add_page_listener("e", "other", 3);
  r.add_page_listener("f", std::nullopt, 4);
  // With no target, all three "e" listeners count, whatever web view they named.
  EXPECT_EQ(r.page_targets("e", std::nullopt).size(), 3u);  // an event sent to every web view
  // For "main", the unscoped listener and the main listener are returned in order. The "other" one
  // is not.
  EXPECT_EQ(r.page_targets("e", "main"), (std::vector<PageTarget>{{1, any}, {2, main}}));
  EXPECT_TRUE(r.page_targets("e", "other").empty());  // no such web view
  // Removal checks both the event and the id, so a known id under the wrong event removes nothing.
  EXPECT_FALSE(r.remove_page_listener("f", any));     // the id belongs to another event
  r.clear_page_listeners();
  EXPECT_TRUE(r.page_targets("e", std::nullopt).empty());
}

}  // namespace
}  // namespace corvane::shell
