#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_generate.hpp"
#include "ai/ai_providers.hpp"
#include "ai/http_transport.hpp"
#include "http_request.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;

// A loopback HTTP server on a raw socket: keeps each request's bytes as sent and answers with a
// canned reply, after an optional delay.
class RawHttpServer {
 public:
  RawHttpServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHttpServer() {
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }

  void reply(std::string status_line, std::string body, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(mutex_);
    status_line_ = std::move(status_line);
    body_ = std::move(body);
    delay_ = delay;
  }
  // What to do after sending an answer given as raw bytes: close the connection, keep it open
  // until the client hangs up, or send `piece` again and again until it does.
  enum class After { close, stall, endless };
  void reply_raw(std::string answer, After after, std::string piece = {}) {
    std::lock_guard lock(mutex_);
    raw_answer_ = std::move(answer);
    after_ = after;
    piece_ = std::move(piece);
  }
  std::size_t streamed() const { return streamed_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      SOCKET c = accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      std::string raw;
      char buf[65536];
      while (!testing::whole_request(raw)) {
        int n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
      }
      std::string answer;
      std::chrono::milliseconds delay;
      After after;
      std::string piece;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(raw);
        answer = "HTTP/1.1 " + status_line_ +
                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        if (!raw_answer_.empty()) answer = raw_answer_;
        delay = delay_;
        after = after_;
        piece = piece_;
      }
      std::this_thread::sleep_for(delay);
      send(c, answer.data(), static_cast<int>(answer.size()), 0);
      if (after == After::endless) {
        while (send(c, piece.data(), static_cast<int>(piece.size()), 0) > 0)
          streamed_ += piece.size();
      } else if (after == After::stall) {
        DWORD limit = 20000;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      shutdown(c, SD_SEND);
      closesocket(c);
    }
  }

  SOCKET listener_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::string status_line_ = "200 OK";
  std::string body_ = "{}";
  std::chrono::milliseconds delay_{0};
  std::string raw_answer_;
  After after_ = After::close;
  std::string piece_;
  std::atomic<std::size_t> streamed_ = 0;
};

std::string head_of(const std::string& raw) {
  return testing::request_head(raw);
}
std::string body_of(const std::string& raw) {
  return testing::request_body(raw);
}

TEST(WinHttpTransport, PostsHeadersAndBodyAndReturnsStatusAndBytes) {
  RawHttpServer server;
  server.reply("418 I'm a teapot", "{\"x\":\"\xC3\xA9\"}");
  auto transport = make_http_transport();
  ASSERT_TRUE(transport) << transport.error();
  std::string body(1 << 20, 'A');  // a megabyte, as a screenshot would be
  body.front() = '{';
  body.back() = '}';
  const HttpHeader headers[] = {{"Content-Type", "application/json"}, {"x-api-key", "k-1"}};
  auto response = (*transport)->post(server.base() + "/v1/messages?q=1", headers, body);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->body, "{\"x\":\"\xC3\xA9\"}");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].starts_with("POST /v1/messages?q=1 HTTP/1.1\r\n")) << head_of(seen[0]);
  EXPECT_NE(head_of(seen[0]).find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(head_of(seen[0]).find("\r\nx-api-key: k-1\r\n"), std::string::npos);
  EXPECT_TRUE(body_of(seen[0]) == body);
}

TEST(WinHttpTransport, RunsAiGenerateWithTheSameTexts) {
  RawHttpServer server;
  auto factory = [] { return make_http_transport(); };
  AiGenerateRequest request;
  request.provider = "ollama";
  request.model = "llava";
  std::string base = "  " + server.base() + "//  ";
  request.base_url = base;
  request.prompt = "What is this?";
  request.image_base64 = "iVBORw0KGgo=";

  server.reply("200 OK", R"({"message":{"content":"an owl"}})");
  auto reply = ai_generate(request, factory);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "an owl");
  auto raw = server.requests().back();
  EXPECT_TRUE(raw.starts_with("POST /api/chat HTTP/1.1\r\n")) << head_of(raw);
  EXPECT_EQ(
      body_of(raw),
      R"({"messages":[{"content":"What is this?","images":["iVBORw0KGgo="],"role":"user"}],"model":"llava","options":{"temperature":0.3499999940395355},"stream":false})");
  EXPECT_EQ(head_of(raw).find("Authorization"), std::string::npos);

  server.reply("404 Not Found", " text \n");
  EXPECT_EQ(ai_generate(request, factory).error(), "404 Not Found: text");
  server.reply("500 Internal Server Error", "");
  EXPECT_EQ(ai_generate(request, factory).error(),
            "Request failed with status 500 Internal Server Error.");
  server.reply("200 OK", "not json");
  EXPECT_TRUE(ai_generate(request, factory).error().starts_with("error decoding response body: "));

  request.provider = "anthropic";
  request.api_key = " \t";
  server.reply("200 OK", R"({"content":[{"text":"A"},{"text":"B"}]})");
  reply = ai_generate(request, factory);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "AB");
  raw = server.requests().back();
  EXPECT_NE(head_of(raw).find("\r\nanthropic-version: 2023-06-01\r\n"), std::string::npos)
      << head_of(raw);
  EXPECT_NE(head_of(raw).find("\r\nx-api-key:"), std::string::npos) << head_of(raw);
}

TEST(WinHttpTransport, DescribesUnreachableServersAndTheDeadline) {
  std::string closed;
  {
    RawHttpServer server;
    closed = server.base();
  }
  AiGenerateRequest request;
  request.provider = "ollama";
  request.base_url = closed;
  auto reply = ai_generate(request, [] { return make_http_transport(); });
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with(
      "Could not reach the Ollama server. Make sure it is running. (error sending request: "))
      << reply.error();

  RawHttpServer slow;
  slow.reply("200 OK", "{}", 4s);
  auto transport = make_http_transport(1s);
  ASSERT_TRUE(transport);
  const HttpHeader headers[] = {{"Content-Type", "application/json"}};
  auto started = std::chrono::steady_clock::now();
  auto response = (*transport)->post(slow.base() + "/", headers, "{}");
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("(os error 12002)"), std::string::npos) << response.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << response.error();
}

TEST(WinHttpTransport, BoundsRepliesAndNamesTheStatusOfAnUnreadableBody) {
  AiGenerateRequest request;
  request.provider = "openai";
  request.prompt = "What is this?";
  request.image_base64 = "iVBORw0KGgo=";
  auto factory = [] { return make_http_transport(); };
  auto quick = [] { return make_http_transport(2s); };
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  {
    RawHttpServer endless;
    const std::string base = endless.base();  // the request only points at its texts
    request.base_url = base;
    endless.reply_raw("HTTP/1.1 200 OK\r\n" + chunked, RawHttpServer::After::endless, chunk);
    EXPECT_EQ(ai_generate(request, factory).error(),
              "The reply is larger than 32 MiB, more than Pravel accepts from an AI service.");
    EXPECT_LT(endless.streamed(), std::size_t{256} << 20);
  }
  {
    RawHttpServer endless;
    const std::string base = endless.base();
    request.base_url = base;
    endless.reply_raw("HTTP/1.1 500 Internal Server Error\r\n" + chunked,
                      RawHttpServer::After::endless, chunk);
    std::string text = ai_generate(request, factory).error();
    EXPECT_EQ(text, "500 Internal Server Error: " + std::string(4096, 'x') +
                        "\xE2\x80\xA6 (cut after 4 KiB)");
  }
  struct Case {
    const char* provider;
    const char* answer;
    RawHttpServer::After after;
    const char* failure;
  };
  const Case cases[] = {
      {"openai", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 100\r\n\r\npartial",
       RawHttpServer::After::close, "Request failed with status 502 Bad Gateway."},
      {"ollama", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\npart",
       RawHttpServer::After::stall, "Request failed with status 503 Service Unavailable."},
      {"anthropic", "HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\n",
       RawHttpServer::After::stall,
       "The reply is larger than 32 MiB, more than Pravel accepts from an AI service."},
  };
  for (const auto& c : cases) {
    RawHttpServer server;
    server.reply_raw(c.answer, c.after);
    request.provider = c.provider;
    const std::string base = server.base();
    request.base_url = base;
    EXPECT_EQ(ai_generate(request, quick).error(), c.failure) << c.answer;
  }
}

TEST(WinHttpTransport, RefusesControlCharactersBeforeConnecting) {
  RawHttpServer server;
  AiGenerateRequest request;
  request.provider = "anthropic";
  request.prompt = "What is this?";
  request.image_base64 = "iVBORw0KGgo=";
  std::string base = server.base();
  request.base_url = base;
  request.api_key = "sk\r\nX-Injected: yes";
  auto factory = [] { return make_http_transport(); };
  EXPECT_EQ(ai_generate(request, factory).error(),
            "The API key holds a control character (such as a line break). Enter the key again.");
  request.api_key = "sk";
  std::string bad_base = base + "/\r\nX-Injected: yes";
  request.base_url = bad_base;
  EXPECT_EQ(ai_generate(request, factory).error(),
            "The base URL holds a control character (such as a line break). Correct the address.");
  // The client itself refuses too.
  auto transport = make_http_transport();
  ASSERT_TRUE(transport);
  const HttpHeader headers[] = {{"x-api-key", "k\r\nX-Injected: yes"}};
  EXPECT_FALSE((*transport)->post(base + "/", headers, "{}"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pravel
