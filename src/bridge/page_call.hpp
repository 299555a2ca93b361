#pragma once

// The page's side of the command bridge, once for every window shell: the document-start script
// that gives the page window.__PRAVEL_IPC__, and the decoding, key check and answer of each call.
// A shell only carries texts: it injects the script, hands every call message from its page to
// PageCalls::receive and delivers the answers (and events) back.
//
// A call message is one JSON object:
//   {"key": invocation key, "id": number, "command": name, "args": the arguments as JSON text}
// The arguments travel as text so that the key and the name are read before them, and nesting
// in the arguments cannot make the call unreadable. Every call is answered exactly once:
//   {"id": the call's id (null when unreadable), "ok": bool, "value": result or failure text}
// An event is {"event": name, "payload": JSON}.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/json.hpp"
#include "bridge/responder.hpp"

namespace pravel {

// How the page's calls and answers travel.
struct PageTransport {
  enum class Kind {
    // Calls are POSTed to `call_address`; the answer is the response body (status 200, or 403
    // for a refused call). Events arrive through page_event_script().
    fetch,
    // Calls go through window.chrome.webview.postMessage; answers and events come back as
    // web messages holding their JSON.
    web_message,
  };
  Kind kind;
  std::string origin;        // the page's origin: other documents and frames get no bridge
  std::string call_address;  // fetch only
};

// `resumed`: this page replaces one that the hidden window let go (the page reads it as
// window.__PRAVEL_IPC__.resumed), so what it finds at start is what the previous page left.
std::string page_bridge_script(std::string_view key, const PageTransport& transport,
                               bool resumed = false);

// An event for the page: the web message, and the script that hands it to the page's listeners
// (for shells that evaluate script rather than post messages).
std::string page_event_message(std::string_view event, const Json& payload);
std::string page_event_script(std::string_view event, const Json& payload);

// One answer to the page. `accepted` is false for a refused call (no command ran); shells that
// carry calls as requests answer it with their refusal status.
struct PageAnswer {
  bool accepted = true;
  std::string json;
};

inline constexpr std::string_view page_call_refused_text = "call refused: unknown caller";
inline constexpr std::string_view page_call_unanswered_text = "the command ended without an answer";

using PageCommandHandler = std::function<bool(std::string_view name, Json args, const Responder&)>;

class PageCalls {
 public:
  PageCalls(std::string key, PageCommandHandler commands);

  // Decodes one call message of the page and runs its command. `reply` is called exactly once,
  // on this thread or later on any other: with the command's answer, a failure when the command
  // ends without answering, or the refusal when the message lacks the key.
  void receive(std::string_view message, std::function<void(PageAnswer)> reply) const;

  // The answer to a call that the shell itself refuses (it came from elsewhere).
  static PageAnswer refusal();

 private:
  std::string key_;
  PageCommandHandler commands_;
};

}  // namespace pravel
