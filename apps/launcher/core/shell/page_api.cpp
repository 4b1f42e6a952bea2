#include "shell/page_api.h"

#include <nlohmann/json.hpp>

#include "shell/ipc.h"

namespace corvane::shell {
namespace {

// Runs at document start in the top frame only. Everything the page can reach
// is defined as non-writable, non-configurable properties so a page script
// cannot swap the invoke function for its own. The calls travel over `line`,
// an event target that only this script and the call channel's script hold
// (kChannelScript below): a page script can neither listen on it nor answer
// on it, and the globals the calls use are taken before any page script runs.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'app:' || location.host !== 'localhost') return;
  if (Object.prototype.hasOwnProperty.call(window, '__CORVANE_INTERNALS__')) return;
  var GLOBAL_API = @GLOBAL@;
  var apply = Reflect.apply, create = Object.create, parse = JSON.parse, stringify = JSON.stringify;
  var PromiseOf = Promise, CustomEventOf = CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  var indexOf = String.prototype.indexOf, slice = String.prototype.slice;

  // The two scripts meet at document start, whichever runs first: this one
  // offers the line at once and again when the channel's script says it is
  // there; the channel's script takes the first offer and cancels the event.
  var line = new EventTarget();
  var connected = false, waiting = [];
  var pending = create(null), nextCall = 1;
  function send(text) {
    // No prototype: nothing a page script puts on Object.prototype is read.
    var init = create(null);
    init.detail = text;
    apply(dispatch, line, [new CustomEventOf('call', init)]);
  }
  function connect() {
    if (connected) return;
    connected = !document.dispatchEvent(new MouseEvent('corvane-channel-connect', { relatedTarget: line, cancelable: true }));
    if (!connected) return;
    document.removeEventListener('corvane-channel-ready', connect, true);
    waiting.forEach(send);
    waiting = null;
  }
  // "<call id> <answer JSON>"
  line.addEventListener('answer', function (event) {
    var text = apply(detailOf, event, []);
    if (typeof text !== 'string') return;
    var space = apply(indexOf, text, [' ']);
    var id = apply(slice, text, [0, space]);
    var call = pending[id];
    if (!call) return;
    delete pending[id];
    var answer = parse(apply(slice, text, [space + 1]));
    if (answer.ok) call.resolve(answer.value);
    else call.reject(answer.error);
  });
  document.addEventListener('corvane-channel-ready', connect, true);
  connect();

  function fixed(target, name, value) {
    Object.defineProperty(target, name, { value: value, writable: false, configurable: false, enumerable: true });
  }

  var callbacks = new Map();
  var nextCallback = 1;
  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.fn === 'function') entry.fn(data);
  }

  // The envelope without the key, which only the channel's script adds.
  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    var message;
    try {
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      message = stringify(bytes ? { cmd: cmd, bytes: true } : { cmd: cmd, args: args });
    } catch (e) {
      var why = String(e && e.message ? e.message : e);
      return new PromiseOf(function (resolve, reject) { reject(why); });
    }
    return new PromiseOf(function (resolve, reject) {
      var id = '' + nextCall++;
      pending[id] = { resolve: resolve, reject: reject };
      if (connected) send(id + ' ' + message);
      else waiting.push(id + ' ' + message);
    });
  }

  function targetOf(target) {
    if (target === undefined || target === null) return { kind: 'Any' };
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
    return target;
  }
  function listen(event, handler, options) {
    var id = transformCallback(handler);
    var target = targetOf(options && options.target);
    return invoke('plugin:event|listen', { event: event, target: target, handler: id }).then(function (eventId) {
      return function () {
        unregisterCallback(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId }).then(function () {});
      };
    }, function (e) {
      unregisterCallback(id);
      throw e;
    });
  }
  function once(event, handler, options) {
    var unlisten = null, done = false;
    return listen(event, function (data) {
      if (done) return;
      done = true;
      if (unlisten) unlisten();
      handler(data);
    }, options).then(function (fn) {
      unlisten = fn;
      if (done) fn();
      return fn;
    });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload }).then(function () {});
  }
  function emitTo(target, event, payload) {
    var label = typeof target === 'string' ? target : target && target.label;
    return invoke('plugin:event|emit_to', { target: label, event: event, payload: payload }).then(function () {});
  }

  var internals = {};
  fixed(internals, 'invoke', invoke);
  fixed(internals, 'transformCallback', transformCallback);
  fixed(internals, 'unregisterCallback', unregisterCallback);
  fixed(internals, 'runCallback', runCallback);
  fixed(internals, 'metadata', Object.freeze({
    currentWindow: Object.freeze({ label: 'main' }),
    currentWebview: Object.freeze({ label: 'main', windowLabel: 'main' })
  }));
  fixed(internals, 'plugins', {});
  Object.defineProperty(window, '__CORVANE_INTERNALS__', { value: internals, writable: false, configurable: false });

  if (!GLOBAL_API) return;
  function windowCall(command) {
    return function () { return invoke('plugin:window|' + command, { label: 'main' }); };
  }
  function appCall(command) {
    return function () { return invoke('plugin:app|' + command); };
  }
  var api = {};
  fixed(api, 'invoke', invoke);
  fixed(api, 'listen', listen);
  fixed(api, 'event', Object.freeze({ listen: listen, once: once, emit: emit, emitTo: emitTo }));
  fixed(api, 'window', Object.freeze({
    minimize: windowCall('minimize'),
    toggleMaximize: windowCall('toggle_maximize'),
    close: windowCall('close'),
    startDragging: windowCall('start_dragging'),
    isMaximized: windowCall('is_maximized'),
    setFocus: windowCall('set_focus')
  }));
  fixed(api, 'app', Object.freeze({
    getName: appCall('name'),
    getVersion: appCall('version'),
    getIdentifier: appCall('identifier')
  }));
  Object.defineProperty(window, '__CORVANE__', { value: api, writable: false, configurable: false });
})();
)JS";

// Runs at document start in the top frame only, in the call channel's own
// script world: the message handler exists there alone, and a page script can
// reach neither it nor this script's key. It takes each call from the page API
// ("<call id> <envelope without the key>"), refuses one whose message would be
// over the channel's bound before anything leaves the web process, adds the
// key, posts it, and hands the answer back with its call id.
constexpr std::string_view kChannelScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'app:' || location.host !== 'localhost') return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var KEY_MEMBER = '{"key":' + JSON.stringify(@KEY@) + ',';
  var MAX_UNITS = @MAX_UNITS@;
  var TOO_LARGE = @TOO_LARGE@, MALFORMED = @MALFORMED@;

  var line = null;
  function answer(id, text) {
    line.dispatchEvent(new CustomEvent('answer', { detail: id + ' ' + text }));
  }
  function onCall(event) {
    var text = event.detail;
    if (typeof text !== 'string') return;
    var space = text.indexOf(' ');
    if (space < 1) return;
    var id = text.slice(0, space);
    // The message is the key's member followed by the envelope after its "{".
    if (text.charAt(space + 1) !== '{') return answer(id, MALFORMED);
    if (KEY_MEMBER.length + text.length - space - 2 > MAX_UNITS) return answer(id, TOO_LARGE);
    post(KEY_MEMBER + text.slice(space + 2)).then(function (reply) {
      answer(id, String(reply));
    }, function (e) {
      answer(id, JSON.stringify({ ok: false, error: String(e && e.message ? e.message : e) }));
    });
  }
  document.addEventListener('corvane-channel-connect', function connect(event) {
    if (line || !(event.relatedTarget instanceof EventTarget)) return;
    line = event.relatedTarget;
    event.preventDefault();
    document.removeEventListener('corvane-channel-connect', connect, true);
    line.addEventListener('call', onCall);
  }, true);
  document.dispatchEvent(new CustomEvent('corvane-channel-ready'));
})();
)JS";

void replace(std::string& text, std::string_view what, std::string_view with) {
  auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

// A refusal as the channel answers it, written as a script string literal.
std::string refusal_literal(std::string_view text) {
  return nlohmann::json(nlohmann::json{{"ok", false}, {"error", std::string(text)}}.dump()).dump();
}

}  // namespace

std::string core_page_api_script(bool global_api) {
  std::string out(kScript);
  replace(out, "@GLOBAL@", global_api ? "true" : "false");
  return out;
}

std::string call_channel_script(std::string_view key) {
  std::string out(kChannelScript);
  // Data, not code: the key goes in as a JSON string literal.
  replace(out, "@KEY@", nlohmann::json(std::string(key)).dump());
  replace(out, "@MAX_UNITS@", std::to_string(kMaxMessageUnits));
  replace(out, "@TOO_LARGE@", refusal_literal(kRefusedTooLarge));
  replace(out, "@MALFORMED@", refusal_literal(kRefusedMessage));
  return out;
}

}  // namespace corvane::shell
