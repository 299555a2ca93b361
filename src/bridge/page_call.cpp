#include "bridge/page_call.hpp"

#include <atomic>
#include <utility>

#include "bridge/command_table.hpp"
#include "bridge/invocation_key.hpp"

namespace pravel {

namespace {

// The bridge the page sees. What the calls depend on (JSON, the transport's functions) is
// captured before any page script runs, and the key stays inside the closure. @TRANSPORT@ defines
// post(id, body) and delivers answers through settle() and events through dispatch().
constexpr std::string_view script_template = R"JS((() => {
  'use strict';
  if (window !== window.top || location.origin !== @ORIGIN@) return;
  const key = @KEY@;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const text = (error) => (typeof error === 'string' ? error : error && error.message ? error.message : String(error));
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const settle = (id, answer) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (answer && answer.ok === true) call.resolve(answer.value);
    else call.reject(answer && answer.value !== undefined ? answer.value : 'call failed');
  };
  const dispatch = (message) => {
    if (!message || typeof message.event !== 'string') return;
    const set = listeners.get(message.event);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler(message.payload); } catch (error) { console.error('Event listener failed', error); }
    }
  };
@TRANSPORT@
  const ipc = Object.freeze({
    resumed: @RESUMED@,
    invoke(command, args) {
      const id = next++;
      let body;
      try {
        body = stringify({ key, id, command: String(command), args: stringify(args === undefined ? {} : args) });
      } catch (error) {
        return Promise.reject(text(error));
      }
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try { post(id, body); } catch (error) { settle(id, { ok: false, value: text(error) }); }
      });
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
  Object.defineProperty(window, '__PRAVEL_IPC__', { value: ipc, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Calls as POST requests to the page's own origin; events through window.__PRAVEL_EMIT__, which
// hands nothing but events to the listeners.
constexpr std::string_view fetch_transport = R"JS(  const send = window.fetch.bind(window);
  const address = @ADDRESS@;
  const post = (id, body) => {
    send(address, {
      method: 'POST', body, cache: 'no-store', headers: { 'Content-Type': 'application/json' },
    }).then(
      (response) => response.text().then((reply) => {
        let answer;
        try { answer = parse(reply); } catch (error) { answer = { ok: false, value: reply || `call failed (HTTP ${response.status})` }; }
        settle(id, answer);
      }),
      (error) => settle(id, { ok: false, value: text(error) }),
    );
  };
  Object.defineProperty(window, '__PRAVEL_EMIT__', { value: dispatch, enumerable: false, configurable: false, writable: false });
)JS";

// Calls as web messages; answers and events come back as web messages of their own.
constexpr std::string_view web_message_transport = R"JS(  const webview = window.chrome.webview;
  const postMessage = webview.postMessage.bind(webview);
  webview.addEventListener('message', (message) => {
    const data = message.data;
    if (!data || typeof data !== 'object') return;
    if (typeof data.id === 'number') settle(data.id, data);
    else dispatch(data);
  });
  const post = (id, body) => postMessage(body);
)JS";

void replace(std::string& text, std::string_view from, std::string_view to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string answer_json(const Json& id, bool ok, const Json& value) {
  return json_text(Json{{"id", id}, {"ok", ok}, {"value", value}});
}

// Delivers one call's answer exactly once: the first answer goes out, and if the command's last
// responder goes away unanswered, the failure goes out instead.
class CallReply {
 public:
  CallReply(Json id, std::function<void(PageAnswer)> reply)
      : id_(std::move(id)), reply_(std::move(reply)) {}
  CallReply(const CallReply&) = delete;
  CallReply& operator=(const CallReply&) = delete;
  ~CallReply() {
    try {
      answer(false, Json(std::string(page_call_unanswered_text)));
    } catch (...) {
      // Nothing can carry the answer now; the page's call fails with the page.
    }
  }
  void answer(bool ok, const Json& value) {
    if (answered_.exchange(true)) return;
    reply_(PageAnswer{true, answer_json(id_, ok, value)});
  }

 private:
  Json id_;
  std::function<void(PageAnswer)> reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::string page_bridge_script(std::string_view key, const PageTransport& transport, bool resumed) {
  std::string script(script_template);
  std::string part(transport.kind == PageTransport::Kind::fetch ? fetch_transport
                                                                : web_message_transport);
  replace(part, "@ADDRESS@", json_text(Json(transport.call_address)));
  replace(script, "@TRANSPORT@", part);
  replace(script, "@ORIGIN@", json_text(Json(transport.origin)));
  replace(script, "@KEY@", json_text(Json(std::string(key))));
  replace(script, "@RESUMED@", resumed ? "true" : "false");
  return script;
}

std::string page_event_message(std::string_view event, const Json& payload) {
  return json_text(Json{{"event", std::string(event)}, {"payload", payload}});
}

std::string page_event_script(std::string_view event, const Json& payload) {
  return "window.__PRAVEL_EMIT__&&window.__PRAVEL_EMIT__(" + page_event_message(event, payload) +
         ")";
}

PageCalls::PageCalls(std::string key, PageCommandHandler commands)
    : key_(std::move(key)), commands_(std::move(commands)) {}

PageAnswer PageCalls::refusal() {
  return PageAnswer{false, answer_json(nullptr, false, Json(std::string(page_call_refused_text)))};
}

void PageCalls::receive(std::string_view message, std::function<void(PageAnswer)> reply) const {
  // The envelope is flat (the arguments are text), so reading it is cheap whatever the arguments
  // hold; the key is checked before they are read.
  auto call = parse_json(message);
  Json id = nullptr;
  if (call && call->is_object()) {
    if (auto it = call->find("id"); it != call->end() && (it->is_number() || it->is_string())) {
      id = *it;
    }
  }
  const Json* key = nullptr;
  const Json* command = nullptr;
  if (call && call->is_object()) {
    if (auto it = call->find("key"); it != call->end() && it->is_string()) key = &*it;
    if (auto it = call->find("command"); it != call->end() && it->is_string()) command = &*it;
  }
  if (!key || !same_invocation_key(key->get_ref<const std::string&>(), key_) || !command) {
    reply(PageAnswer{false, answer_json(id, false, Json(std::string(page_call_refused_text)))});
    return;
  }
  std::string name = command->get<std::string>();

  Json args = Json::object();
  if (auto it = call->find("args"); it != call->end()) {
    if (it->is_string()) {
      auto parsed = parse_json(it->get_ref<const std::string&>());
      if (parsed) {
        args = std::move(*parsed);
      } else if (parsed.error().kind == JsonFailure::Kind::too_deep) {
        // Args reports it as the failure of the first argument the command reads.
        args = Json(Json::value_t::discarded);
      } else {
        reply(PageAnswer{true, answer_json(id, false,
                                           Json("invalid args for command `" + name +
                                                "`: " + parsed.error().text))});
        return;
      }
    } else {
      args = std::move(*it);
    }
  }

  auto pending = std::make_shared<CallReply>(std::move(id), std::move(reply));
  Responder responder([pending](bool ok, const Json& value) { pending->answer(ok, value); });
  if (!commands_ || !commands_(name, std::move(args), responder)) {
    responder.reject(not_found_text(name));
  }
}

}  // namespace pravel
