#include "shell/page_api.h"

#include <nlohmann/json.hpp>

namespace corvane::shell {
namespace {

// Runs at document start in the top frame only. Everything the page can reach
// is defined as non-writable, non-configurable properties so a page script
// cannot swap the invoke function for its own.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'app:' || location.host !== 'localhost') return;
  if (Object.prototype.hasOwnProperty.call(window, '__CORVANE_INTERNALS__')) return;
  var KEY = @KEY@;
  var GLOBAL_API = @GLOBAL@;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse, stringify = JSON.stringify;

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

  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    var message;
    try {
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      message = stringify(bytes ? { cmd: cmd, key: KEY, bytes: true } : { cmd: cmd, args: args, key: KEY });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(message).then(function (text) {
      var answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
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

void replace(std::string& text, std::string_view what, std::string_view with) {
  auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::string core_page_api_script(std::string_view key, bool global_api) {
  std::string out(kScript);
  // Data, not code: the key goes in as a JSON string literal.
  replace(out, "@KEY@", nlohmann::json(std::string(key)).dump());
  replace(out, "@GLOBAL@", global_api ? "true" : "false");
  return out;
}

}  // namespace corvane::shell
