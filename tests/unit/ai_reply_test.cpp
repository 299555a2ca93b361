// Replies of the AI services are read through ai_generate with a canned transport: wide, deep
// and broken bodies.

#include <gtest/gtest.h>

#include <string>

#include "ai/ai_generate.hpp"

namespace pravel {
namespace {

class CannedTransport final : public HttpTransport {
 public:
  explicit CannedTransport(std::string body) : body_(std::move(body)) {}
  std::expected<HttpResponse, std::string> post(std::string_view, std::span<const HttpHeader>,
                                                std::string_view) override {
    HttpResponse response;
    response.status = 200;
    response.body = body_;
    return response;
  }

 private:
  std::string body_;
};

std::expected<std::string, std::string> generate_with_reply(std::string body) {
  AiGenerateRequest request;
  request.provider = "openai";
  request.model = "m";
  request.api_key = "k";
  request.prompt = "p";
  request.image_base64 = "AAAA";
  request.mime_type = "image/png";
  return ai_generate(request,
                     [&body]() -> std::expected<std::unique_ptr<HttpTransport>, std::string> {
                       return std::make_unique<CannedTransport>(body);
                     });
}

// An OpenAI-style reply whose message holds `members` more members besides its content.
std::string wide_reply(std::size_t members) {
  std::string body = R"({"choices":[{"message":{)";
  for (std::size_t i = 0; i < members; ++i)
    body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  body += R"("content":"the answer"}}]})";
  return body;
}

// 200 000 members: an insertion-ordered map would take minutes here (quadratic inserts) and
// run into the test's time limit; the reply is read in linear time.
TEST(AiReply, AWideReplyIsReadInLinearTime) {
  EXPECT_EQ(generate_with_reply(wide_reply(200000)), "the answer");
}

TEST(AiReply, DeepOrBrokenRepliesFailWithTheDecodingText) {
  struct Case {
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":)" + std::string(300000, '[') +
           std::string(300000, ']') + "}}]}",
       "error decoding response body: nesting deeper than 128 levels"},
      {"{\"choices\":",
       "error decoding response body: parse error at line 1, column 12: "
       "syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
  };
  for (const Case& c : cases) {
    auto reply = generate_with_reply(c.body);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.failure);
  }
  // Half an emoji in the reply reads as U+FFFD instead of failing the whole answer.
  EXPECT_EQ(generate_with_reply(R"({"choices":[{"message":{"content":"a\ud83d"}}]})"), "a\uFFFD");
}

}  // namespace
}  // namespace pravel
