#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <tuple>

#include "ai/ai_generate.hpp"
#include "ai/ai_providers.hpp"
#include "bridge/command_table.hpp"
#include "linux/mock_http_server.hpp"
#include "http_request.hpp"

namespace pravel {
namespace {

using testing::MockHttpServer;
using namespace std::chrono_literals;

// Sends requests for the services' public addresses to the mock server instead (the Gemini
// address cannot be configured), through the real client.
class RedirectingTransport final : public HttpTransport {
 public:
  RedirectingTransport(std::unique_ptr<HttpTransport> inner, std::string target)
      : inner_(std::move(inner)), target_(std::move(target)) {}

  std::expected<HttpResponse, std::string> post(std::string_view url,
                                                std::span<const HttpHeader> headers,
                                                std::string_view body) override {
    std::string rewritten(url);
    for (std::string_view address : {gemini_default_address, anthropic_default_address}) {
      if (rewritten.starts_with(address)) rewritten = target_ + rewritten.substr(address.size());
    }
    return inner_->post(rewritten, headers, body);
  }

 private:
  std::unique_ptr<HttpTransport> inner_;
  std::string target_;
};

// Takes one request on a raw socket and keeps its bytes as sent: the mock server's parser drops
// headers whose value is empty, and those are what some tests look at.
class RawCapture {
 public:
  RawCapture() {
    std::tie(fd_, port_) = testing::listen_on_loopback(1);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (!testing::whole_request(raw_)) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw_.append(buf, static_cast<std::size_t>(n));
      }
      const char reply[] =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\n{}";
      send(c, reply, sizeof reply - 1, 0);
      close(c);
    });
  }
  ~RawCapture() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request's head (request line and headers) once it has been answered.
  std::string head() {
    thread_.join();
    thread_ = std::thread([] {});
    return testing::request_head(raw_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string raw_;
};

// Reads one request on a raw socket and answers with `head`, then does what `after` says: close
// the connection, keep it open without sending more, or send `body_piece` until the client hangs
// up. Counts the connections it accepts.
class ScriptedServer {
 public:
  enum class After { close, stall, endless };

  ScriptedServer(std::string head, After after, std::string body_piece = {})
      : head_(std::move(head)), after_(after), piece_(std::move(body_piece)) {
    std::tie(fd_, port_) = testing::listen_on_loopback(4);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  // Bytes of body sent before the client hung up (endless answers).
  std::size_t streamed() const { return streamed_; }

 private:
  void serve() {
    while (true) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::string raw;
      char buf[65536];
      while (!testing::whole_request(raw)) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
      }
      send(c, head_.data(), head_.size(), MSG_NOSIGNAL);
      if (after_ == After::endless) {
        while (!stopping_) {
          ssize_t n = send(c, piece_.data(), piece_.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          streamed_ += static_cast<std::size_t>(n);
        }
      } else if (after_ == After::stall) {
        while (!stopping_ && recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      close(c);
    }
  }

  std::string head_;
  After after_;
  std::string piece_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::atomic<std::size_t> streamed_ = 0;
};

struct Answer {
  bool ok = false;
  Json value;
};

class AiGenerate : public ::testing::Test {
 protected:
  void SetUp() override { table_ = make_table(server_.base(), http_request_timeout); }

  static CommandTable make_table(std::string target, std::chrono::milliseconds timeout) {
    CommandTable table;
    register_ai_client_commands(
        table, [target, timeout]() -> std::expected<std::unique_ptr<HttpTransport>, std::string> {
          auto inner = make_http_transport(timeout);
          if (!inner) return std::unexpected(inner.error());
          return std::make_unique<RedirectingTransport>(std::move(*inner), target);
        });
    return table;
  }

  static std::future<Answer> start(const CommandTable& table, Json request) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    bool known = table.handle("ai_generate", Json{{"request", std::move(request)}},
                              Responder([promise](bool ok, const Json& v) {
                                promise->set_value({ok, v});
                              }));
    EXPECT_TRUE(known);
    return future;
  }

  Answer call(Json request) { return start(table_, std::move(request)).get(); }

  Json request(std::string provider, std::string base_url = "") {
    if (base_url.empty()) base_url = server_.base();
    return Json{
        {"provider", provider}, {"model", "vision-1"},       {"baseUrl", base_url},
        {"apiKey", "sk-test"},  {"prompt", "What is this?"}, {"imageBase64", "iVBORw0KGgo="},
        {"mimeType", ""},       {"temperature", 0.35},       {"maxTokens", 900}};
  }

  MockHttpServer server_;
  CommandTable table_;
};

TEST_F(AiGenerate, SendsEachProvidersWireFormat) {
  struct Case {
    const char* provider;
    const char* path;
    const char* reply;
    const char* body;
  };
  const Case cases[] = {
      {"gemini", "/v1beta/models/vision-1:generateContent",
       R"({"candidates":[{"content":{"parts":[{"text":"A"},{"inlineData":{"data":"x"}},{"text":"B"}]}}]})",
       R"({"contents":[{"parts":[{"text":"What is this?"},{"inline_data":{"data":"iVBORw0KGgo=","mime_type":"image/png"}}],"role":"user"}],"generationConfig":{"maxOutputTokens":900,"temperature":0.3499999940395355}})"},
      {"openai", "/chat/completions", R"({"choices":[{"message":{"content":"AB"}}]})",
       R"({"max_tokens":900,"messages":[{"content":[{"text":"What is this?","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBORw0KGgo="},"type":"image_url"}],"role":"user"}],"model":"vision-1","temperature":0.3499999940395355})"},
      {"ollama", "/api/chat", R"({"message":{"role":"assistant","content":"AB"},"done":true})",
       R"({"messages":[{"content":"What is this?","images":["iVBORw0KGgo="],"role":"user"}],"model":"vision-1","options":{"temperature":0.3499999940395355},"stream":false})"},
      {"anthropic", "/v1/messages",
       R"({"content":[{"type":"text","text":"A"},{"type":"text","text":"B"}]})",
       R"({"max_tokens":900,"messages":[{"content":[{"text":"What is this?","type":"text"},{"source":{"data":"iVBORw0KGgo=","media_type":"image/png","type":"base64"},"type":"image"}],"role":"user"}],"model":"vision-1","temperature":0.3499999940395355})"},
  };
  for (const auto& c : cases) {
    server_.reply(200, c.reply);
    Json r = request(c.provider);
    if (std::string(c.provider) == "anthropic") r["baseUrl"] = "";  // the default address
    Answer a = call(r);
    EXPECT_TRUE(a.ok) << c.provider << ": " << a.value;
    EXPECT_EQ(a.value, "AB") << c.provider;
    auto seen = server_.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.body, c.body) << c.provider;
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(std::string_view(c.body).size()));
  }
  auto all = server_.requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].header("x-goog-api-key"), "sk-test");
  EXPECT_EQ(all[0].header("Authorization"), "<absent>");
  EXPECT_EQ(all[1].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(all[2].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(all[3].header("x-api-key"), "sk-test");
  EXPECT_EQ(all[3].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(all[3].header("Authorization"), "<absent>");
}

TEST_F(AiGenerate, FormsAddressesAndKeyHeaders) {
  server_.reply(200, R"({"message":{"content":"ok"}})");
  Json r = request("ollama", "  " + server_.base() + "//  ");
  r["apiKey"] = " \t ";
  EXPECT_TRUE(call(r).ok);
  r = request("openai", server_.base() + "/v1/");
  r["apiKey"] = "";
  call(r);
  r = request("gemini");
  r["model"] = "";
  call(r);
  auto all = server_.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, "/api/chat");
  EXPECT_EQ(all[0].header("Authorization"), "<absent>");
  EXPECT_EQ(all[1].path, "/v1/chat/completions");
  EXPECT_EQ(all[1].header("Authorization"), "<absent>");
  EXPECT_EQ(all[2].path, "/v1beta/models/gemini-2.5-flash:generateContent");

  // Empty keys still go to Gemini and Anthropic, as empty header values.
  for (const char* provider : {"gemini", "anthropic"}) {
    RawCapture capture;
    CommandTable table = make_table(capture.base(), http_request_timeout);
    r = request(provider);
    r["baseUrl"] = "";  // the default address, redirected to the capture
    r["apiKey"] = " \n ";
    Answer a = start(table, r).get();
    EXPECT_TRUE(a.ok) << a.value;
    std::string head = capture.head();
    std::string expected =
        std::string(provider) == "gemini" ? "\r\nx-goog-api-key:\r\n" : "\r\nx-api-key:\r\n";
    EXPECT_NE(head.find(expected), std::string::npos) << head;
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
  }
}

TEST_F(AiGenerate, UsesDefaultTemperatureAndLimit) {
  server_.reply(200, R"({"choices":[{"message":{"content":"ok"}}]})");
  Json r = request("openai");
  r.erase("temperature");
  r.erase("maxTokens");
  ASSERT_TRUE(call(r).ok);
  Json sent = Json::parse(server_.requests().back().body);
  EXPECT_EQ(sent["max_tokens"], 900);
  EXPECT_EQ(sent["temperature"].dump(), "0.3499999940395355");
}

TEST_F(AiGenerate, ReportsStatusAndDecodingFailures) {
  struct Case {
    const char* provider;
    int status;
    const char* body;
    const char* failure;
  };
  const Case cases[] = {
      {"openai", 401, R"({"error":{"message":"Incorrect API key provided"}})",
       R"(401 Unauthorized: {"error":{"message":"Incorrect API key provided"}})"},
      {"anthropic", 404, " text \n", "404 Not Found: text"},
      {"gemini", 500, "", "Request failed with status 500 Internal Server Error."},
      {"ollama", 503, " \r\n\t", "Request failed with status 503 Service Unavailable."},
      {"openai", 599, "bad \xFF byte", "599 <unknown status code>: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    server_.reply(c.status, c.body, "text/plain");
    Answer a = call(request(c.provider));
    EXPECT_FALSE(a.ok) << c.provider;
    EXPECT_EQ(a.value, c.failure);
  }
  server_.reply(200, "<html>not json</html>", "text/html");
  Answer a = call(request("openai"));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("error decoding response body: ")) << a.value;
}

TEST_F(AiGenerate, EmptyRepliesAreNotFailures) {
  for (const char* answer :
       {R"({"choices":[]})", R"({"choices":[{"message":{"content":null}}]})"}) {
    server_.reply(200, answer);
    Answer a = call(request("openai"));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, "");
  }
}

TEST_F(AiGenerate, RejectsBadArgumentsBeforeAnyTraffic) {
  Json r = request("openai");
  r["maxTokens"] = 900.5;
  Answer a = call(r);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(
      a.value,
      "invalid args `request` for command `ai_generate`: invalid type: floating point `900.5`, "
      "expected u32");
  r = request("openai");
  r.erase("imageBase64");
  EXPECT_EQ(call(r).value,
            "invalid args `request` for command `ai_generate`: missing field `imageBase64`");
  auto promise = std::make_shared<std::promise<Answer>>();
  table_.handle("ai_generate", Json::object(), Responder([promise](bool ok, const Json& v) {
                  promise->set_value({ok, v});
                }));
  EXPECT_EQ(
      promise->get_future().get().value,
      "invalid args `request` for command `ai_generate`: command ai_generate missing required "
      "key request");
  EXPECT_EQ(call(request("Gemini")).value, "Unknown AI provider: Gemini");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AiGenerate, ReportsAnUnreachableOllamaServer) {
  int free_port;
  {
    MockHttpServer closed;
    free_port = closed.port();
  }
  Answer a = call(request("ollama", "http://127.0.0.1:" + std::to_string(free_port)));
  EXPECT_FALSE(a.ok);
  std::string text = a.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("Could not reach the Ollama server. Make sure it is running. ("))
      << text;
  EXPECT_TRUE(text.ends_with(")"));
  a = call(request("openai", "http://127.0.0.1:" + std::to_string(free_port)));
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.value.get<std::string>().starts_with("Could not reach")) << a.value;
}

TEST_F(AiGenerate, SlowCallsOverlapWithoutBlockingOtherCommands) {
  // The server answers only once both requests are in: they can only succeed if they overlap.
  server_.hold_until(2);
  server_.reply(200, R"({"choices":[{"message":{"content":"late"}}]})");
  table_.add("read_app_file", [](const Args&) -> CommandResult { return Json("at once"); });
  auto first = start(table_, request("openai"));
  auto second = start(table_, request("openai"));
  bool answered = false;
  table_.handle("read_app_file", Json::object(),
                Responder([&](bool ok, const Json& v) { answered = ok && v == "at once"; }));
  EXPECT_TRUE(answered);
  EXPECT_NE(first.wait_for(0s), std::future_status::ready);
  Answer a = first.get();
  Answer b = second.get();
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(b.ok) << b.value;
  EXPECT_EQ(a.value, "late");
}

TEST_F(AiGenerate, AbandonsARequestAtTheDeadline) {
  CommandTable quick = make_table(server_.base(), 1s);
  server_.delay(5s);
  Answer a = start(quick, request("anthropic")).get();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("imed out"), std::string::npos) << a.value;
}

TEST_F(AiGenerate, ReadsAtMost32MiBOfAnEndlessReply) {
  // Chunks of 64 KiB, sent until the client hangs up.
  std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  {
    ScriptedServer endless("HTTP/1.1 200 OK\r\n" + chunked, ScriptedServer::After::endless, chunk);
    Answer a = call(request("openai", endless.base()));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value,
              "The reply is larger than 32 MiB, more than Pravel accepts from an AI service.");
    EXPECT_LT(endless.streamed(), std::size_t{256} << 20);
  }
  {
    // A failure status quotes only the start of its body.
    ScriptedServer endless("HTTP/1.1 500 Internal Server Error\r\n" + chunked,
                           ScriptedServer::After::endless,
                           "10000\r\n" + std::string(0x10000, 'x') + "\r\n");
    Answer a = call(request("ollama", endless.base()));
    EXPECT_FALSE(a.ok);
    std::string text = a.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("500 Internal Server Error: xxxx")) << text.substr(0, 100);
    EXPECT_TRUE(text.ends_with("xxxx\xE2\x80\xA6 (cut after 4 KiB)"))
        << text.substr(text.size() - 100);
    EXPECT_EQ(text.size(), std::string_view("500 Internal Server Error: ").size() + 4096 +
                               std::string_view("\xE2\x80\xA6 (cut after 4 KiB)").size());
  }
  // A declared length over the limit is refused without reading the body.
  ScriptedServer large("HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\n",
                       ScriptedServer::After::stall);
  EXPECT_EQ(call(request("anthropic", large.base())).value,
            "The reply is larger than 32 MiB, more than Pravel accepts from an AI service.");
}

TEST_F(AiGenerate, QuotesAFailureBodyCutOnACharacterBoundary) {
  // 4095 bytes of "a", then "é": the cut falls inside the two-byte character.
  server_.reply(400, std::string(4095, 'a') + "\xC3\xA9" + std::string(100, 'b'), "text/plain");
  std::string text = call(request("openai")).value.get<std::string>();
  EXPECT_EQ(text, "400 Bad Request: " + std::string(4095, 'a') + "\xE2\x80\xA6 (cut after 4 KiB)");
  server_.reply(400, std::string(4096, 'a'), "text/plain");
  EXPECT_EQ(call(request("openai")).value, "400 Bad Request: " + std::string(4096, 'a'));
}

TEST_F(AiGenerate, RefusesControlCharactersInKeysAndAddressesBeforeConnecting) {
  ScriptedServer listener("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
                          ScriptedServer::After::close);
  struct Case {
    const char* provider;
    const char* member;
    std::string value;
    const char* failure;
  };
  const std::string key_failure =
      "The API key holds a control character (such as a line break). Enter the key again.";
  const std::string address_failure =
      "The base URL holds a control character (such as a line break). Correct the address.";
  const std::string model_failure =
      "The model name holds a control character (such as a line break). Correct the model name.";
  const Case cases[] = {
      {"anthropic", "apiKey", "sk\r\nX-Injected: yes", key_failure.c_str()},
      {"openai", "apiKey", "sk\nX-Injected: yes", key_failure.c_str()},
      {"gemini", "apiKey", "sk\x01", key_failure.c_str()},
      {"ollama", "apiKey", "s\tk", key_failure.c_str()},
      {"openai", "apiKey", "sk\x7F", key_failure.c_str()},
      {"anthropic", "apiKey", "s\xC2\x85k", key_failure.c_str()},
      {"openai", "baseUrl", listener.base() + "/v1\r\nX-Injected: yes", address_failure.c_str()},
      {"ollama", "baseUrl", listener.base() + "/v\r1", address_failure.c_str()},
      {"anthropic", "baseUrl", listener.base() + std::string("/\0", 2), address_failure.c_str()},
      {"gemini", "model", "m\r\nX-Injected: yes", model_failure.c_str()},
  };
  for (const auto& c : cases) {
    Json r = request(c.provider, listener.base());
    r[c.member] = c.value;
    CommandTable table = make_table(listener.base(), http_request_timeout);
    Answer a = start(table, r).get();
    EXPECT_FALSE(a.ok) << c.provider << " " << c.member;
    EXPECT_EQ(a.value, c.failure) << c.provider << " " << c.member;
  }
  // The client itself refuses too.
  auto transport = make_http_transport();
  ASSERT_TRUE(transport);
  const HttpHeader headers[] = {{"x-api-key", "k\r\nX-Injected: yes"}};
  EXPECT_FALSE((*transport)->post(listener.base() + "/", headers, "{}"));
  EXPECT_FALSE((*transport)->post(listener.base() + "/\n", {}, "{}"));
  EXPECT_EQ(listener.connections(), 0);
  // White space around a key is trimmed, not refused.
  Json r = request("openai", listener.base());
  r["apiKey"] = "\r\n sk-test \t";
  EXPECT_TRUE(call(r).ok);
  EXPECT_EQ(listener.connections(), 1);
}

TEST_F(AiGenerate, AFailureStatusWithAnUnreadableBodyNamesTheStatus) {
  struct Case {
    const char* provider;
    const char* head;
    ScriptedServer::After after;
    const char* failure;
  };
  const Case cases[] = {
      {"openai", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 100\r\n\r\npartial",
       ScriptedServer::After::close, "Request failed with status 502 Bad Gateway."},
      {"ollama", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\npartial",
       ScriptedServer::After::close, "Request failed with status 500 Internal Server Error."},
      {"ollama", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\npart",
       ScriptedServer::After::stall, "Request failed with status 503 Service Unavailable."},
      {"anthropic", "HTTP/1.1 429 Too Many Requests\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       ScriptedServer::After::stall, "Request failed with status 429 Too Many Requests."},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.head, c.after);
    CommandTable quick = make_table(server.base(), 1s);
    Answer a = start(quick, request(c.provider, server.base())).get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.failure) << c.head;
  }
  // A success whose body breaks off is the client's failure, not a status text.
  ScriptedServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"message\"",
                     ScriptedServer::After::close);
  Answer a = call(request("ollama", cut.base()));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("error sending request: ")) << a.value;
}

}  // namespace
}  // namespace pravel
