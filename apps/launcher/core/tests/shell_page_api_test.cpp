// The page API and the call channel's script, run in node as WebKit runs
// them: two script worlds (each its own JavaScript globals) over one shared
// document, the message handler present in the channel's world only. They
// meet in either order, carry each call with its id and each answer back to
// its call, add the key outside the page's world, keep the channel's bound to
// the unit, and show a hostile page script neither the key nor the traffic.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "node_harness.h"
#include "shell/invoke_key.h"
#include "shell/ipc.h"
#include "shell/page_api.h"

namespace corvane::shell {
namespace {

using nlohmann::json;

// Runs the page API script and the call channel script in node, in two vm contexts that share one
// EventTarget document. Only the channel's context holds webkit.messageHandlers.corvane, whose
// postMessage records each text and returns a promise the harness settles by hand. Each run, once
// per load order, adds a hostile script to the page's context that hooks String, JSON, Reflect and
// Object methods and listens on the document. It makes calls answered out of order, probes the
// size bound to the unit, and prints one JSON object per run. Inputs come from the JSON file named
// by process.argv[2].
constexpr const char* kHarness = R"JS(
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
const { pageApi, channel, key, maxUnits } = JSON.parse(readFileSync(process.argv[2], 'utf8'));

// The DOM both worlds share.
class MouseEvent extends Event {
  #related;
  constructor(type, init = {}) { super(type, init); this.#related = init.relatedTarget ?? null; }
  get relatedTarget() { return this.#related; }
}
function world(document, extra = {}) {
  const window = { location: { protocol: 'app:', host: 'localhost' }, document, EventTarget, CustomEvent, MouseEvent, ...extra };
  window.top = window.window = window;
  return vm.createContext(window);
}
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
const tick = () => new Promise((r) => setImmediate(r));

// A hostile page script, after the page API: it hooks what the page's own
// globals offer and listens on the document, keeping every text it sees.
const HOSTILE = `(() => {
  const seen = [], stringify = JSON.stringify;
  const keep = (v) => { if (typeof v === 'string') seen.push(v); else if (v && typeof v === 'object') seen.push(stringify(v)); };
  Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, value() { keep(Object.keys(this).join()); return this; } });
  for (const name of ['indexOf', 'slice', 'concat', 'charAt']) {
    const inner = String.prototype[name];
    String.prototype[name] = function (...a) { keep(String(this)); return inner.apply(this, a); };
  }
  for (const [o, name] of [[JSON, 'parse'], [JSON, 'stringify'], [Reflect, 'apply'], [Object, 'create']]) {
    const inner = o[name];
    o[name] = function (...a) { keep(a[0]); return inner.apply(this, a); };
  }
  // The meeting, replayed with a line of its own: nobody takes the offer.
  const taken = !document.dispatchEvent(new MouseEvent('corvane-channel-connect', { relatedTarget: new EventTarget(), cancelable: true }));
  for (const type of ['corvane-channel-ready', 'corvane-channel-connect', 'call', 'answer'])
    document.addEventListener(type, (e) => keep(type), true);
  return { seen, taken };
})()`;

async function run(order) {
  const document = new EventTarget();
  const posted = [];
  const corvane = { postMessage: (text) => new Promise((resolve, reject) => posted.push({ text, resolve, reject })) };
  const page = world(document);
  const own = world(document, { webkit: { messageHandlers: { corvane } } });
  const out = { order };
  if (order === 'page API first') {
    vm.runInContext(pageApi, page);
    // A call made before the channel's script has run waits for it.
    out.early = settle(page.__CORVANE__.invoke('early', { n: 1 }));
    vm.runInContext(channel, own);
  } else {
    vm.runInContext(channel, own);
    vm.runInContext(pageApi, page);
  }
  out.pageSeesChannel = 'webkit' in page;
  const hostile = vm.runInContext(HOSTILE, page);
  out.taken = hostile.taken;
  const api = page.__CORVANE__;

  // Two calls answered in the other order, one of them refused by the core.
  const a = settle(api.invoke('get_session'));
  const b = settle(api.invoke('plugin:app|version', {}));
  const bytes = settle(api.invoke('verify_checksum', new Uint8Array([1, 2, 3])));
  posted.at(-2).resolve('{"ok":true,"value":"0.2.0"}');
  posted.at(-3).resolve('{"error":"call refused: invalid invoke key","ok":false}');
  posted.at(-1).reject(new Error('gone'));
  if (out.early) posted[0].resolve('{"ok":true,"value":{"early":true}}');
  out.answers = { a: await a, b: await b, bytes: await bytes, early: out.early ? await out.early : null };
  out.posted = posted.map((p) => p.text);

  // The bound, to the unit: the key's member and the envelope after its "{".
  const envelope = (n) => JSON.stringify({ cmd: 'fetch_text', args: { url: 'x'.repeat(n) } });
  const extra = ('{"key":' + JSON.stringify(key) + ',').length - 1;
  const fits = maxUnits - extra - envelope(0).length;
  const before = posted.length;
  const over = settle(api.invoke('fetch_text', { url: 'x'.repeat(fits + 1) }));
  const within = settle(api.invoke('fetch_text', { url: 'x'.repeat(fits) }));
  await tick();
  const sent = posted.slice(before);
  out.bound = { over: await over, sentLengths: sent.map((p) => p.text.length) };
  sent.forEach((p) => p.resolve('{"ok":true,"value":null}'));
  await within;

  out.hostileSawKey = hostile.seen.some((t) => t.includes(key) || t.includes('key'));
  out.hostileSawTraffic = hostile.seen.filter((t) => /get_session|0\.2\.0|invalid invoke key|"ok"|call|answer|corvane-channel/.test(t)).slice(0, 5);
  delete out.early;
  return out;
}
console.log(JSON.stringify([await run('page API first'), await run('channel script first')]));
)JS";

TEST(PageApiScripts, CarryCallsAndAnswersBetweenTheWorldsWithTheKeyAndBoundOutsideThePage) {
  // A fresh key is embedded in the channel script and also given to the harness, so the harness
  // can search the hostile script's findings for it.
  const std::string key = generate_invoke_key();
  const auto run = testing::run_node_harness(kHarness, json{{"pageApi", core_page_api_script(true)},
                                                              {"channel", call_channel_script(key)},
                                                              {"key", key},
                                                              {"maxUnits", kMaxMessageUnits}}
                                                             .dump());
  ASSERT_TRUE(run.ok) << run.output;
  const json runs = json::parse(run.output);
  ASSERT_EQ(runs.size(), 2u);
  // Every posted text starts with the key member right after the opening brace, before cmd.
  const std::string member = R"({"key":)" + json(key).dump() + ",";
  for (const auto& r : runs) {
    SCOPED_TRACE(r["order"].get<std::string>());
    // Only the page-API-first run makes the early call, and that call must be posted first.
    const bool early = r["order"] == "page API first";
    // The page's context must not see the webkit handler at all.
    EXPECT_FALSE(r["pageSeesChannel"].get<bool>());
    // The hostile script's own connect event is not cancelled, so nothing in either world accepted
    // its offer.
    EXPECT_FALSE(r["taken"].get<bool>()) << "the line is offered once, to the channel's script";
    json posted = json::array();
    if (early) posted.push_back(member + R"("cmd":"early","args":{"n":1}})");
    // The Uint8Array call is posted as "bytes":true with no args member, matching the envelope
    // form parse_envelope reads.
    for (const char* m : {R"("cmd":"get_session","args":{}})", R"("cmd":"plugin:app|version","args":{}})",
                          R"("cmd":"verify_checksum","bytes":true})"})
      posted.push_back(member + m);
    EXPECT_EQ(r["posted"], posted);
    // get_session was resolved with the core's key refusal, and the page receives that as an error
    // with the same text.
    EXPECT_EQ(r["answers"]["a"], (json{{"error", std::string(kRefusedKey)}}));
    EXPECT_EQ(r["answers"]["b"], (json{{"value", "0.2.0"}}));
    // A rejected postMessage promise reaches the page as an error carrying the rejection's
    // message.
    EXPECT_EQ(r["answers"]["bytes"], (json{{"error", "gone"}}));
    EXPECT_EQ(r["answers"]["early"], early ? json::parse(R"({"value":{"early":true}})") : json(nullptr));
    // One unit over is refused where the page is; exactly at the bound is sent.
    EXPECT_EQ(r["bound"]["over"], (json{{"error", std::string(kRefusedTooLarge)}}));
    // Exactly one message is posted for the two bound calls, and its length equals
    // kMaxMessageUnits.
    EXPECT_EQ(r["bound"]["sentLengths"], (json{kMaxMessageUnits}));
    EXPECT_FALSE(r["hostileSawKey"].get<bool>());
    // The hostile script's hooks and listeners saw no call names, answers, refusal texts or
    // channel event names.
    EXPECT_EQ(r["hostileSawTraffic"], json::array());
  }
}

TEST(PageApiScripts, OnlyTheChannelScriptCarriesTheKeyAsDataWithTheChannelBound) {
  auto channel = call_channel_script("abc123");
  // The key appears as a JSON.stringify call on the quoted key inside the script text.
  EXPECT_NE(channel.find(R"(JSON.stringify("abc123"))"), std::string::npos);
  EXPECT_NE(channel.find("var MAX_UNITS = " + std::to_string(kMaxMessageUnits) + ";"), std::string::npos);
  EXPECT_NE(channel.find(R"(var TOO_LARGE = "{\"error\":\"call refused: call message too large\",\"ok\":false}")"),
            std::string::npos);
  // The channel script text contains no '@' character.
  EXPECT_EQ(channel.find('@'), std::string::npos);
  auto with = core_page_api_script(true);
  EXPECT_NE(with.find("var GLOBAL_API = true;"), std::string::npos);
  // The page API text never names messageHandlers, whichever flag it is built with.
  EXPECT_EQ(with.find("messageHandlers"), std::string::npos) << "the page's world never touches the channel";
  auto without = core_page_api_script(false);
  // The flag only changes the GLOBAL_API line written into the script.
  EXPECT_NE(without.find("var GLOBAL_API = false;"), std::string::npos);
}

}  // namespace
}  // namespace corvane::shell
