#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ai/ai_generate_request.hpp"
#include "ai/ai_providers.hpp"
#include "text/text_helpers.hpp"
#include "ai/http_status.hpp"

namespace pravel {
namespace {

Json full_request(std::string provider) {
  return Json{
      {"provider", provider},     {"model", "m-1"},           {"baseUrl", ""},
      {"apiKey", " key-1 \n"},    {"prompt", "Say \"hi\"\n"}, {"imageBase64", "iVBORw0KGgo="},
      {"mimeType", "image/jpeg"}, {"temperature", 0.35},      {"maxTokens", 900}};
}

std::string header(const AiHttpRequest& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

bool has_header(const AiHttpRequest& r, std::string_view name) {
  return header(r, name) != "<absent>";
}

TEST(AiGenerateRequest, DecodesMembersAndDefaults) {
  Json minimal{{"provider", "openai"}, {"model", ""}, {"prompt", "p"}, {"imageBase64", "AA=="}};
  auto r = decode_ai_generate_request(minimal);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->temperature, 0.35f);
  EXPECT_EQ(r->max_tokens, 900u);
  EXPECT_EQ(r->base_url, "");
  EXPECT_EQ(r->api_key, "");
  EXPECT_EQ(r->mime_type, "");

  Json full = full_request("gemini");
  full["temperature"] = 1;
  full["maxTokens"] = 4294967295u;
  full["unknown"] = Json::array();
  r = decode_ai_generate_request(full);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->temperature, 1.0f);
  EXPECT_EQ(r->max_tokens, 4294967295u);
  EXPECT_EQ(r->prompt, "Say \"hi\"\n");
}

TEST(AiGenerateRequest, RejectsMissingAndMistypedMembers) {
  struct Case {
    const char* member;
    Json value;  // null Json with erase=true means "remove the member"
    bool erase;
    const char* error;
  };
  const Case cases[] = {
      {"provider", nullptr, true, "missing field `provider`"},
      {"model", nullptr, true, "missing field `model`"},
      {"prompt", nullptr, true, "missing field `prompt`"},
      {"imageBase64", nullptr, true, "missing field `imageBase64`"},
      {"provider", nullptr, false, "invalid type: null, expected a string"},
      {"baseUrl", 5, false, "invalid type: integer `5`, expected a string"},
      {"temperature", nullptr, false, "invalid type: null, expected f32"},
      {"temperature", "0.3", false, "invalid type: string \"0.3\", expected f32"},
      {"maxTokens", 900.5, false, "invalid type: floating point `900.5`, expected u32"},
      {"maxTokens", -1, false, "invalid value: integer `-1`, expected u32"},
      {"maxTokens", "900", false, "invalid type: string \"900\", expected u32"},
      {"maxTokens", 4294967296ull, false, "invalid value: integer `4294967296`, expected u32"},
      {"maxTokens", nullptr, false, "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    Json request = full_request("openai");
    if (c.erase) {
      request.erase(c.member);
    } else {
      request[c.member] = c.value;
    }
    auto r = decode_ai_generate_request(request);
    ASSERT_FALSE(r) << c.member;
    EXPECT_EQ(r.error(), c.error) << c.member;
  }
  const Json text("x");
  EXPECT_EQ(decode_ai_generate_request(text).error(),
            "invalid type: string \"x\", expected struct AiGenerateRequest");
  // A member of the wrong type that comes first is reported before a missing one.
  Json mixed{{"maxTokens", -1}, {"model", "m"}};
  EXPECT_EQ(decode_ai_generate_request(mixed).error(), "invalid value: integer `-1`, expected u32");
}

TEST(AiProviders, WritesEachProvidersBodyExactly) {
  struct Case {
    const char* provider;
    const char* url;
    const char* body;
  };
  const Case cases[] = {
      {"gemini", "https://generativelanguage.googleapis.com/v1beta/models/m-1:generateContent",
       R"({"contents":[{"parts":[{"text":"Say \"hi\"\n"},{"inline_data":{"data":"iVBORw0KGgo=","mime_type":"image/jpeg"}}],"role":"user"}],"generationConfig":{"maxOutputTokens":900,"temperature":0.3499999940395355}})"},
      {"openai", "https://api.openai.com/v1/chat/completions",
       R"({"max_tokens":900,"messages":[{"content":[{"text":"Say \"hi\"\n","type":"text"},{"image_url":{"url":"data:image/jpeg;base64,iVBORw0KGgo="},"type":"image_url"}],"role":"user"}],"model":"m-1","temperature":0.3499999940395355})"},
      {"ollama", "http://127.0.0.1:11434/api/chat",
       R"({"messages":[{"content":"Say \"hi\"\n","images":["iVBORw0KGgo="],"role":"user"}],"model":"m-1","options":{"temperature":0.3499999940395355},"stream":false})"},
      {"anthropic", "https://api.anthropic.com/v1/messages",
       R"({"max_tokens":900,"messages":[{"content":[{"text":"Say \"hi\"\n","type":"text"},{"source":{"data":"iVBORw0KGgo=","media_type":"image/jpeg","type":"base64"},"type":"image"}],"role":"user"}],"model":"m-1","temperature":0.3499999940395355})"},
  };
  for (const auto& c : cases) {
    Json json = full_request(c.provider);
    auto request = decode_ai_generate_request(json);
    ASSERT_TRUE(request);
    auto http = build_ai_http_request(*parse_ai_provider(c.provider), *request);
    EXPECT_EQ(http.url, c.url);
    EXPECT_EQ(http.body, c.body) << c.provider;
    EXPECT_EQ(header(http, "Content-Type"), "application/json");
    EXPECT_TRUE(Json::accept(http.body));
  }
}

TEST(AiProviders, EscapesTextsAndDefaultsTheMediaType) {
  Json json = full_request("anthropic");
  json["mimeType"] = "";
  json["prompt"] = std::string("tab\t\x01 \xC3\xA9 / \\\0\"", 14);
  json["model"] = "";
  auto request = decode_ai_generate_request(json);
  auto http = build_ai_http_request(AiProvider::anthropic, *request);
  EXPECT_NE(http.body.find(R"("text":"tab\t\u0001 é / \\\u0000\"")"), std::string::npos)
      << http.body;
  EXPECT_NE(http.body.find(R"("media_type":"image/png")"), std::string::npos);
  EXPECT_NE(http.body.find(R"("model":"")"), std::string::npos);
  EXPECT_EQ(Json::parse(http.body)["messages"][0]["content"][0]["text"], json["prompt"]);

  auto openai = build_ai_http_request(AiProvider::openai, *request);
  EXPECT_NE(openai.body.find(R"("url":"data:image/png;base64,iVBORw0KGgo=")"), std::string::npos);
  auto gemini = build_ai_http_request(AiProvider::gemini, *request);
  EXPECT_NE(gemini.body.find(R"("mime_type":"image/png")"), std::string::npos);
  EXPECT_EQ(
      gemini.url,
      "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent");
  auto ollama = build_ai_http_request(AiProvider::ollama, *request);
  EXPECT_EQ(ollama.body.find("image/"), std::string::npos);
  EXPECT_EQ(ollama.body.find("900"), std::string::npos);
}

TEST(AiProviders, FormsBaseAddresses) {
  struct Case {
    const char* provider;
    const char* base_url;
    const char* url;
  };
  const Case cases[] = {
      {"ollama", "  http://10.0.0.5:11434//  ", "http://10.0.0.5:11434/api/chat"},
      {"ollama", "/", "http://127.0.0.1:11434/api/chat"},
      {"ollama", " \t\n", "http://127.0.0.1:11434/api/chat"},
      {"ollama", "\xE3\x80\x80http://h\xC2\xA0", "http://h/api/chat"},  // U+3000, U+00A0
      {"openai", "https://openrouter.ai/api/v1/", "https://openrouter.ai/api/v1/chat/completions"},
      {"openai", "///", "https://api.openai.com/v1/chat/completions"},
      {"anthropic", " https://proxy.example/ ", "https://proxy.example/v1/messages"},
      {"anthropic", "", "https://api.anthropic.com/v1/messages"},
      {"gemini", "http://ignored.example",
       "https://generativelanguage.googleapis.com/v1beta/models/m-1:generateContent"},
  };
  for (const auto& c : cases) {
    Json json = full_request(c.provider);
    json["baseUrl"] = c.base_url;
    auto request = decode_ai_generate_request(json);
    EXPECT_EQ(build_ai_http_request(*parse_ai_provider(c.provider), *request).url, c.url)
        << c.base_url;
  }
}

TEST(AiProviders, SendsKeysByTheProvidersRules) {
  for (const char* key : {"", "  \t"}) {
    Json json = full_request("x");
    json["apiKey"] = key;
    auto request = decode_ai_generate_request(json);
    EXPECT_FALSE(has_header(build_ai_http_request(AiProvider::openai, *request), "Authorization"));
    EXPECT_FALSE(has_header(build_ai_http_request(AiProvider::ollama, *request), "Authorization"));
    EXPECT_EQ(header(build_ai_http_request(AiProvider::gemini, *request), "x-goog-api-key"), "");
    auto anthropic = build_ai_http_request(AiProvider::anthropic, *request);
    EXPECT_EQ(header(anthropic, "x-api-key"), "");
    EXPECT_EQ(header(anthropic, "anthropic-version"), "2023-06-01");
  }
  Json json = full_request("x");  // the request views its texts
  auto request = decode_ai_generate_request(json);
  EXPECT_EQ(header(build_ai_http_request(AiProvider::openai, *request), "Authorization"),
            "Bearer key-1");
  EXPECT_EQ(header(build_ai_http_request(AiProvider::ollama, *request), "Authorization"),
            "Bearer key-1");
  EXPECT_EQ(header(build_ai_http_request(AiProvider::gemini, *request), "x-goog-api-key"), "key-1");
  EXPECT_EQ(header(build_ai_http_request(AiProvider::anthropic, *request), "x-api-key"), "key-1");
  EXPECT_FALSE(has_header(build_ai_http_request(AiProvider::gemini, *request), "Authorization"));
  EXPECT_FALSE(parse_ai_provider("Gemini"));
  EXPECT_FALSE(parse_ai_provider(" openai"));
}

TEST(AiProviders, ExtractsReplies) {
  struct Case {
    AiProvider provider;
    const char* answer;
    const char* reply;
  };
  const Case cases[] = {
      {AiProvider::gemini,
       R"({"candidates":[{"content":{"parts":[{"text":"A"},{"inline_data":{"data":"x"}},{"text":" B\n"}]}},{"content":{"parts":[{"text":"C"}]}}]})",
       "A B\n"},
      {AiProvider::gemini, R"({"candidates":[]})", ""},
      {AiProvider::gemini, R"({"candidates":[{"content":{"parts":{"text":"A"}}}]})", ""},
      {AiProvider::openai, R"({"choices":[{"message":{"content":"  hi  "}}]})", "  hi  "},
      {AiProvider::openai, R"({"choices":[]})", ""},
      {AiProvider::openai, R"({"choices":[{"message":{"content":null}}]})", ""},
      {AiProvider::openai, R"([1,2])", ""},
      {AiProvider::ollama, R"({"message":{"role":"assistant","content":"ok"}})", "ok"},
      {AiProvider::ollama, R"({"message":"ok"})", ""},
      {AiProvider::anthropic,
       R"({"content":[{"type":"text","text":"A"},{"type":"x"},{"text":5},{"text":"B"}]})", "AB"},
      {AiProvider::anthropic, R"({"content":"AB"})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_ai_reply(c.provider, Json::parse(c.answer)), c.reply) << c.answer;
  }
}

TEST(AiText, TrimsUnicodeWhiteSpaceAndRepairsUtf8) {
  EXPECT_EQ(trim_white_space(" \t\n\v\f\r x y \xC2\x85\xE2\x80\xA8\xE3\x80\x80"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not White_Space
  EXPECT_EQ(trim_white_space("  \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated: one replacement
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80 ok"), "\xF0\x9F\x98\x80 ok");
}

TEST(HttpStatus, WritesStatusLines) {
  EXPECT_EQ(http_status_line(401), "401 Unauthorized");
  EXPECT_EQ(http_status_line(404), "404 Not Found");
  EXPECT_EQ(http_status_line(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_line(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_line(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace pravel
