#include "platform/linux/shell/bridge_script.hpp"

namespace pravel {

namespace {

constexpr std::string_view script_template = R"JS((() => {
  'use strict';
  const key = '@KEY@';
  const channel = window.webkit.messageHandlers['@HANDLER@'];
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  const fail = (error) => {
    throw typeof error === 'string' ? error : error && error.message ? error.message : String(error);
  };
  const ipc = Object.freeze({
    invoke(command, args) {
      let body;
      try {
        body = JSON.stringify({ key, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(String(error && error.message ? error.message : error));
      }
      return post(body).then((reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.value;
      }, fail);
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

std::string bridge_script(std::string_view key, std::string_view handler) {
  std::string script(script_template);
  replace(script, "@KEY@", key);
  replace(script, "@HANDLER@", handler);
  return script;
}

}  // namespace pravel
