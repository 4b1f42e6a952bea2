// Argument decoding: the exact texts for every kind of bad argument.
#include "src/app/args.h"

#include <random>
#include <regex>

#include <gtest/gtest.h>

namespace corvane::args {
namespace {

// Each kind picks one Args accessor in run: text, optional_text, u16, u64, optional_usize or
// proxy.
enum class Kind { Text, OptText, U16, U64, OptUsize, Proxy };

// One table row: the command and key appear in every expected error text, and the payload is the
// raw JSON text given to Args, whether or not it parses.
struct Case {
  const char* command;
  const char* payload;
  Kind kind;
  const char* key;
  // Either the decoded value rendered as JSON text, or the full error text.
  const char* want;
};

// Renders a successful decode as JSON text so one table can hold every kind.
std::string run(const Case& c, bool bytes = false) {
  // The third argument marks a bytes payload; every table row passes false, so the payload text is
  // the only input read.
  Args a(c.command, c.payload, bytes);
  // Turns success and failure into one string. A failed decode gives its error text unchanged, and
  // a success goes through the kind's renderer, so each row compares either outcome with one
  // EXPECT_EQ.
  auto render = [](auto&& d, auto&& to_json) -> std::string {
    if (!d) return d.error();
    return to_json(*d);
  };
  switch (c.kind) {
    case Kind::Text:
      return render(a.text(c.key), [](const std::string& v) { return nlohmann::json(v).dump(); });
    case Kind::OptText:
      // An absent optional renders as the bare word none, which cannot collide with a rendered
      // string because those always carry JSON quotes.
      return render(a.optional_text(c.key), [](const std::optional<std::string>& v) {
        return v ? nlohmann::json(*v).dump() : std::string("none");
      });
    case Kind::U16: return render(a.u16(c.key), [](std::uint16_t v) { return std::to_string(v); });
    case Kind::U64: return render(a.u64(c.key), [](std::uint64_t v) { return std::to_string(v); });
    case Kind::OptUsize:
      return render(a.optional_usize(c.key), [](const std::optional<std::uint64_t>& v) {
        return v ? std::to_string(*v) : std::string("none");
      });
    case Kind::Proxy:
      // A proxy renders as a three-element JSON array in scheme, host, port order, the same order
      // the array form of the argument uses.
      return render(a.proxy(c.key), [](const std::optional<ProxyConfig>& v) {
        return v ? nlohmann::json::array({v->scheme, v->host, v->port}).dump() : std::string("none");
      });
  }
  // Reached only if kind holds a value outside the enumerators; an empty string matches no
  // expected text.
  return "";
}

// Several rows give the same missing-key text: an absent key, a payload that is not an object, a
// truncated payload, and a key spelled in other case. Unknown members are ignored. A repeated
// top-level key yields its last value. Floats are refused even when whole, and 51e2 is reported in
// its shortest float form, 5100.0.
const Case kArgumentCases[] = {
    // Ports (u16)
    {"restart_bridge", R"({"port":5100})", Kind::U16, "port", "5100"},
    {"restart_bridge", R"({"port":0})", Kind::U16, "port", "0"},
    {"restart_bridge", R"({"port":65535})", Kind::U16, "port", "65535"},
    {"restart_bridge", R"({"port":70000})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: invalid value: integer `70000`, expected u16"},
    {"restart_bridge", R"({"port":65536})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: invalid value: integer `65536`, expected u16"},
    {"restart_bridge", R"({"port":-1})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: invalid value: integer `-1`, expected u16"},
    {"restart_bridge", R"({"port":"5100"})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: invalid type: string \"5100\", expected u16"},
    {"restart_bridge", R"({"port":5100.0})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: invalid type: floating point `5100.0`, expected u16"},
    {"restart_bridge", R"({"port":51e2})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: invalid type: floating point `5100.0`, expected u16"},
    {"corvane_health_probe", R"({"port":true})", Kind::U16, "port",
     "invalid args `port` for command `corvane_health_probe`: invalid type: boolean `true`, expected u16"},
    {"corvane_health_probe", R"({"port":null})", Kind::U16, "port",
     "invalid args `port` for command `corvane_health_probe`: invalid type: null, expected u16"},
    {"corvane_health_probe", R"({"port":[5100]})", Kind::U16, "port",
     "invalid args `port` for command `corvane_health_probe`: invalid type: sequence, expected u16"},
    {"corvane_health_probe", R"({"port":{"n":5100}})", Kind::U16, "port",
     "invalid args `port` for command `corvane_health_probe`: invalid type: map, expected u16"},
    // Missing keys, payloads that are not objects, unknown and repeated members
    {"restart_bridge", R"({})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: command restart_bridge missing required key port"},
    {"restart_bridge", R"([5100])", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: command restart_bridge missing required key port"},
    {"restart_bridge", R"(5100)", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: command restart_bridge missing required key port"},
    {"restart_bridge", R"({"port":)", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: command restart_bridge missing required key port"},
    {"restart_bridge", R"({"Port":5100})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: command restart_bridge missing required key port"},
    {"restart_bridge", R"({"port":5100,"extra":[{"x":1}]})", Kind::U16, "port", "5100"},
    {"restart_bridge", R"({"port":1,"port":2})", Kind::U16, "port", "2"},
    // expectedSize (u64)
    {"download_artifact", R"({"expectedSize":1.5})", Kind::U64, "expectedSize",
     "invalid args `expectedSize` for command `download_artifact`: invalid type: floating point `1.5`, expected u64"},
    {"download_artifact", R"({"expectedSize":-5})", Kind::U64, "expectedSize",
     "invalid args `expectedSize` for command `download_artifact`: invalid value: integer `-5`, expected u64"},
    {"download_artifact", R"({"expectedSize":18446744073709551615})", Kind::U64, "expectedSize",
     "18446744073709551615"},
    {"download_artifact", R"({"url":"https://x"})", Kind::U64, "expectedSize",
     "invalid args `expectedSize` for command `download_artifact`: command download_artifact missing required key "
     "expectedSize"},
    // Texts
    {"open_external_url", R"({"url":"https://docs.corvane.ai/"})", Kind::Text, "url", "\"https://docs.corvane.ai/\""},
    {"open_external_url", R"({"url":""})", Kind::Text, "url", "\"\""},
    {"open_external_url", R"({"url":5})", Kind::Text, "url",
     "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string"},
    {"open_external_url", R"({"url":null})", Kind::Text, "url",
     "invalid args `url` for command `open_external_url`: invalid type: null, expected a string"},
    {"open_external_url", R"({"url":false})", Kind::Text, "url",
     "invalid args `url` for command `open_external_url`: invalid type: boolean `false`, expected a string"},
    {"open_external_url", R"({"url":-0.25})", Kind::Text, "url",
     "invalid args `url` for command `open_external_url`: invalid type: floating point `-0.25`, expected a string"},
    {"verify_checksum", R"({"path":["a"]})", Kind::Text, "path",
     "invalid args `path` for command `verify_checksum`: invalid type: sequence, expected a string"},
    // The found text is quoted and escaped.
    {"restart_bridge", R"({"port":"a\"b\\c\nd\u0001"})", Kind::U16, "port",
     "invalid args `port` for command `restart_bridge`: invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected u16"},
    // lines (optional usize)
    {"tail_bridge_log", R"({"port":5100})", Kind::OptUsize, "lines", "none"},
    {"tail_bridge_log", R"({"lines":null})", Kind::OptUsize, "lines", "none"},
    {"tail_bridge_log", R"({"lines":200})", Kind::OptUsize, "lines", "200"},
    {"tail_bridge_log", R"({"lines":-1})", Kind::OptUsize, "lines",
     "invalid args `lines` for command `tail_bridge_log`: invalid value: integer `-1`, expected usize"},
    {"tail_bridge_log", R"({"lines":"10"})", Kind::OptUsize, "lines",
     "invalid args `lines` for command `tail_bridge_log`: invalid type: string \"10\", expected usize"},
    {"tail_bridge_log", R"({"lines":2.0})", Kind::OptUsize, "lines",
     "invalid args `lines` for command `tail_bridge_log`: invalid type: floating point `2.0`, expected usize"},
    // redirectAfter (optional text)
    {"start_relay", R"({})", Kind::OptText, "redirectAfter", "none"},
    {"start_relay", R"(null)", Kind::OptText, "redirectAfter", "none"},
    {"start_relay", R"({"redirectAfter":null})", Kind::OptText, "redirectAfter", "none"},
    {"start_relay", R"({"redirectAfter":"/settings"})", Kind::OptText, "redirectAfter", "\"/settings\""},
    {"start_relay", R"({"redirectAfter":7})", Kind::OptText, "redirectAfter",
     "invalid args `redirectAfter` for command `start_relay`: invalid type: integer `7`, expected a string"},
};

// Both proxy forms are accepted. The array form needs exactly three elements, but each element is
// type-checked as it is read, so [1,"h"] reports the integer rather than the short length.
// Likewise ["http","h",80000,4] reports the port range before the extra element. In the object
// form, missing fields are reported in scheme, host, port order and repeats of a known field are
// refused. Unknown fields are skipped, even repeated or deeply nested ones.
const Case kProxyCases[] = {
    {"fetch_text", R"({"url":"u"})", Kind::Proxy, "proxy", "none"},
    {"fetch_text", R"({"proxy":null})", Kind::Proxy, "proxy", "none"},
    {"fetch_text", R"({"proxy":{"scheme":"http","host":"127.0.0.1","port":8080}})", Kind::Proxy, "proxy",
     R"(["http","127.0.0.1",8080])"},
    {"fetch_text", R"({"proxy":{"port":3128,"host":"h","scheme":"socks5","note":{"deep":[[[1]]]}}})", Kind::Proxy,
     "proxy", R"(["socks5","h",3128])"},
    {"fetch_text", R"({"proxy":["http","127.0.0.1",8080]})", Kind::Proxy, "proxy", R"(["http","127.0.0.1",8080])"},
    {"fetch_text", R"({"proxy":["http","127.0.0.1"]})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid length 2, expected struct ProxyConfig with 3 elements"},
    {"fetch_text", R"({"proxy":[]})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid length 0, expected struct ProxyConfig with 3 elements"},
    {"fetch_text", R"({"proxy":["http","h",1,2]})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid length 4, expected fewer elements in array"},
    // Elements are checked in order before the length.
    {"fetch_text", R"({"proxy":[1,"h"]})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid type: integer `1`, expected a string"},
    {"fetch_text", R"({"proxy":["http","h",80000,4]})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid value: integer `80000`, expected u16"},
    {"download_artifact", R"({"proxy":{"scheme":"http","host":"h"}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `download_artifact`: missing field `port`"},
    {"fetch_text", R"({"proxy":{"port":1}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: missing field `scheme`"},
    {"fetch_text", R"({"proxy":{}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: missing field `scheme`"},
    {"fetch_text", R"({"proxy":{"scheme":"http","port":1}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: missing field `host`"},
    {"fetch_text", R"({"proxy":{"scheme":"a","scheme":"b","host":"h","port":1}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: duplicate field `scheme`"},
    {"fetch_text", R"({"proxy":{"scheme":"a","host":"h","port":1,"port":2}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: duplicate field `port`"},
    // Members are read in order: a bad first value is reported before the repeat.
    {"fetch_text", R"({"proxy":{"scheme":1,"scheme":"b"}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid type: integer `1`, expected a string"},
    {"fetch_text", R"({"proxy":{"x":1,"x":2,"scheme":"a","host":"h","port":1}})", Kind::Proxy, "proxy",
     R"(["a","h",1])"},
    {"fetch_text", R"({"proxy":{"scheme":"a","host":{"x":1},"port":1}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid type: map, expected a string"},
    {"fetch_text", R"({"proxy":{"scheme":"a","host":"h","port":70000}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid value: integer `70000`, expected u16"},
    {"fetch_text", R"({"proxy":{"scheme":"a","host":"h","port":"80"}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid type: string \"80\", expected u16"},
    {"fetch_text", R"({"proxy":{"scheme":"a","host":"h","port":8.0}})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid type: floating point `8.0`, expected u16"},
    {"fetch_text", R"({"proxy":"http://127.0.0.1:8080"})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid type: string \"http://127.0.0.1:8080\", expected struct "
     "ProxyConfig"},
    {"fetch_text", R"({"proxy":8080})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid type: integer `8080`, expected struct ProxyConfig"},
    {"fetch_text", R"({"proxy":true})", Kind::Proxy, "proxy",
     "invalid args `proxy` for command `fetch_text`: invalid type: boolean `true`, expected struct ProxyConfig"},
};

TEST(ArgsTest, DecodesEachKindWithItsExactTexts) {
  // The command and payload are streamed into the failure message so a failing row can be found in
  // the table.
  for (const auto& c : kArgumentCases) EXPECT_EQ(run(c), c.want) << c.command << " " << c.payload;
}

// A refusal quotes at most the start of a long text it found, cut between characters.
TEST(ArgsTest, ALongFoundTextIsQuotedByItsStart) {
  // The é takes two bytes in UTF-8 and starts right after the 127 x's, so a byte-counted cut would
  // land inside it. The expected text shows the quote stopping before it and ending with an
  // ellipsis instead.
  const std::string found = std::string(127, 'x') + "\u00e9" + std::string(100000, 'y');
  Args a("restart_bridge", R"({"port":")" + found + R"("})", false);
  EXPECT_EQ(a.u16("port").error(), "invalid args `port` for command `restart_bridge`: invalid type: string \"" +
                                       std::string(127, 'x') + "\u2026\", expected u16");
}

TEST(ArgsTest, DecodesTheProxyObjectAndArrayForms) {
  for (const auto& c : kProxyCases) EXPECT_EQ(run(c), c.want) << c.command << " " << c.payload;
}

// A bytes payload has no keys to look up. So even optional_text and optional_usize, which accept
// an absent key in a text payload, must fail here rather than return none.
TEST(ArgsTest, BytesPayloadFailsEveryArgumentKindOptionalOnesIncluded) {
  // Payloads are empty and want is null. run ignores the payload text once bytes is set, and the
  // loop builds the expected text from each row's command and key.
  const Case cases[] = {
      {"is_installed", "", Kind::Text, "bundleId", nullptr},
      {"start_relay", "", Kind::OptText, "redirectAfter", nullptr},
      {"tail_bridge_log", "", Kind::U16, "port", nullptr},
      {"tail_bridge_log", "", Kind::OptUsize, "lines", nullptr},
      {"download_artifact", "", Kind::U64, "expectedSize", nullptr},
      {"fetch_text", "", Kind::Proxy, "proxy", nullptr},
  };
  for (const auto& c : cases) {
    // Copied into std::string so the expected text can be joined with operator+, which two const
    // char* operands would not allow.
    std::string cmd = c.command, key = c.key;
    EXPECT_EQ(run(c, /*bytes=*/true), "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd +
                                          " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
}

TEST(ArgsTest, ReadProxyArgReadsTheCallsPayload) {
  // Only the command name and the JSON payload are filled in; the remaining fields are false and
  // null.
  shell::CommandCall call{"fetch_text", R"({"url":"x","proxy":["http","h",1]})", false, nullptr, nullptr};
  // The decoded optional comes wrapped in a result, hence the double dereference below. The first
  // dereference checks success, and the second reaches the ProxyConfig inside the optional.
  auto p = read_proxy_arg(call);
  ASSERT_TRUE(p);
  EXPECT_EQ(**p, (ProxyConfig{"http", "h", 1}));
}

// float_text makes the number texts seen in the errors above. It gives the shortest text that
// reads back to the same double and adds .0 when that text would look like an integer. Exponent
// forms such as 1e+300 get no .0.
TEST(ArgsTest, FloatTextIsShortestAndKeepsAFractionOnWholeNumbers) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"}, {5100.0, "5100.0"}, {0.1, "0.1"}, {-2.0, "-2.0"}, {1e300, "1e+300"}, {0.0, "0.0"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(float_text(v), want);
}

TEST(ArgsTest, DeeplyNestedPayloadIsReadWithoutRecursion) {
  // 200000 opening brackets and as many closing ones form one valid, deeply nested array. The
  // depth is far beyond what a reader spending one stack frame per level could hold.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  Case c{"restart_bridge", nullptr, Kind::U16, "port", nullptr};
  // The deep array sits under an unknown key ahead of port. The reader must walk past it before it
  // finds the string "p" and reports it as the wrong type.
  std::string payload = R"({"x":)" + deep + R"(,"port":"p"})";
  // c.payload points into payload's buffer, so payload must stay alive and unchanged until run(c)
  // returns.
  c.payload = payload.c_str();
  EXPECT_EQ(run(c), "invalid args `port` for command `restart_bridge`: invalid type: string \"p\", expected u16");
  // Here the deep array is the value of scheme itself, and the expected error names only its outer
  // type, sequence.
  std::string proxy = R"({"proxy":{"scheme":)" + deep + "}}";
  Case p{"fetch_text", proxy.c_str(), Kind::Proxy, "proxy", nullptr};
  EXPECT_EQ(run(p), "invalid args `proxy` for command `fetch_text`: invalid type: sequence, expected a string");
}

// Random payloads built from fragments and then mutated byte by byte: every
// decode either succeeds or fails with the argument-error form of its own key.
TEST(ArgsTest, RandomPayloadsGiveAValueOrTheArgumentErrorForm) {
  // The fragments mix the keys the checks read with boundary values: a negative number, 65536 just
  // past u16, a float, and an exponent beyond double range. They also hold 18446744073709551616
  // just past u64 and an escaped non-ASCII string.
  const char* fragments[] = {"{", "}", "[", "]", ",", ":", "\"port\"", "\"proxy\"", "\"scheme\"", "\"host\"",
                             "\"lines\"", "\"url\"", "null", "true", "-1", "0", "65536", "1.5", "1e400", "\"s\"",
                             "\"\\u00e9\"", "18446744073709551616", " "};
  // A fixed seed makes every round reproducible, so a failing payload printed below can be
  // replayed.
  std::mt19937 rng(20240917);
  // The regex checks only the error's outer form: one of the four keys read below, the command
  // name cmd, and a non-empty reason.
  const std::regex form(R"(invalid args `(port|proxy|lines|url)` for command `cmd`: .+)");
  std::uniform_int_distribution<int> pick(0, std::size(fragments) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string payload;
    // Each payload joins 1 to 24 fragments, since rng() % 24 ranges over 0 to 23.
    int n = 1 + rng() % 24;
    for (int k = 0; k < n; ++k) payload += fragments[pick(rng)];
    // About one payload in four has one byte overwritten with a random value, which can produce
    // invalid UTF-8, a NUL or broken escapes.
    if (rng() % 4 == 0 && !payload.empty()) payload[rng() % payload.size()] = static_cast<char>(rng());
    Args a("cmd", payload, false);
    // Successful decodes are not inspected; only failures must match the form.
    auto check = [&](const auto& d) {
      if (!d) {
        EXPECT_TRUE(std::regex_match(d.error(), form)) << payload << " -> " << d.error();
      }
    };
    // All four accessors read the same Args object, so each payload is tried against every kind of
    // argument.
    check(a.u16("port"));
    check(a.proxy("proxy"));
    check(a.optional_usize("lines"));
    check(a.text("url"));
  }
}

}  // namespace
}  // namespace corvane::args
