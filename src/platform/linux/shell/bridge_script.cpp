#include "platform/linux/shell/bridge_script.hpp"

namespace pravel {

namespace {

// Calls travel as POST requests to the page's own origin, answered by the shell's scheme handler
// with {"ok": bool, "value": result or failure text}; a refused call answers 403 with its text.
// What the calls depend on (fetch, JSON) is captured before any page script runs.
constexpr std::string_view script_template = R"JS((() => {
  'use strict';
  const key = '@KEY@';
  const address = '@ADDRESS@';
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const text = (error) => (typeof error === 'string' ? error : error && error.message ? error.message : String(error));
  const listeners = new Map();
  const ipc = Object.freeze({
    invoke(command, args) {
      let body;
      try {
        body = stringify({ key, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(text(error));
      }
      return send(address, {
        method: 'POST', body, cache: 'no-store', headers: { 'Content-Type': 'application/json' },
      }).then(
        (response) => response.text().then((reply) => {
          if (response.status !== 200) throw reply || `call failed (HTTP ${response.status})`;
          const answer = parse(reply);
          if (answer.ok) return answer.value;
          throw answer.value;
        }),
        (error) => { throw text(error); },
      );
    },
    listen(event, handler) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
  });
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler(payload); } catch (error) { console.error('Event listener failed', error); }
    }
  };
  Object.defineProperty(window, '__PRAVEL_IPC__', { value: ipc, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__PRAVEL_EMIT__', { value: emit, enumerable: false, configurable: false, writable: false });
})();
)JS";

void replace(std::string& text, std::string_view from, std::string_view to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

std::string bridge_script(std::string_view key, std::string_view address) {
  std::string script(script_template);
  replace(script, "@KEY@", key);
  replace(script, "@ADDRESS@", address);
  return script;
}

}  // namespace pravel
