// A stand-in for WebView2Loader.dll, built for tests only. It implements the environment, the
// controller and the web view as far as a host meets them, without any browser: every call the
// host makes is written as one JSON line to a log, and the test plays the page through a control
// file (messages from a chosen origin or frame, resource requests, navigations).
//
//   PRAVEL_WEBVIEW2_DOUBLE_LOG      file that receives one JSON object per line, e.g.
//                                   {"call":"Navigate","uri":"https://..."}
//   PRAVEL_WEBVIEW2_DOUBLE_CONTROL  file the double polls for new lines, each one JSON object:
//     {"op":"message","source":URI,"text":TEXT}   the page posts TEXT (a string) from URI
//     {"op":"message","source":URI,"json":VALUE}  the page posts a value that is not a string
//     {"op":"message","frame":"sub",...}          an iframe posts it (frames nobody subscribed to
//                                                 never reach the host)
//     {"op":"request","uri":URI}                  the page asks for a resource
//     {"op":"navigate","uri":URI,"user":BOOL}     the page starts a navigation
//     {"op":"new-window","uri":URI,"user":BOOL}   the page asks for a new window
//   Every op may carry "tag", copied into the log lines it causes.
//
// As the runtime does, completions and events run on the thread that created the environment,
// from its message loop, never inside the call that caused them.

#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;

std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

LPWSTR co_text(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

std::string env(const char* name) {
  char value[MAX_PATH * 2];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length && length < sizeof value ? std::string(value, length) : std::string();
}

// ---------------------------------------------------------------------------------------------
// The log and the UI-thread queue.

std::mutex g_log_lock;
std::atomic<std::uint64_t> g_seq{0};
std::string g_tag;  // tag of the control op being played (UI thread only)

void record(Json line) {
  static const std::string path = env("PRAVEL_WEBVIEW2_DOUBLE_LOG");
  if (path.empty()) return;
  line["seq"] = ++g_seq;
  if (!g_tag.empty()) line["tag"] = g_tag;
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard guard(g_log_lock);
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

constexpr UINT run_message = WM_APP + 77;
HWND g_queue = nullptr;

LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_message) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A message-only window on the calling thread; tasks posted to it run from that thread's loop.
void make_queue() {
  if (g_queue) return;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = queue_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"PravelWebView2Double";
  RegisterClassW(&window_class);
  g_queue = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                            nullptr, window_class.hInstance, nullptr);
}

void later(std::function<void()> task) {
  auto* box = new std::function<void()>(std::move(task));
  if (!g_queue || !PostMessageW(g_queue, run_message, 0, reinterpret_cast<LPARAM>(box))) delete box;
}

// ---------------------------------------------------------------------------------------------
// COM plumbing. mingw's headers give these interfaces no __uuidof, so their ids are spelt here as
// the SDK's header writes them.

constexpr unsigned hex_digit(char c) {
  return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

constexpr unsigned long long hex_value(const char* text, int digits) {
  unsigned long long value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + hex_digit(text[i]);
  return value;
}

constexpr IID iid(const char (&t)[37]) {
  IID id{static_cast<unsigned long>(hex_value(t, 8)),
         static_cast<unsigned short>(hex_value(t + 9, 4)),
         static_cast<unsigned short>(hex_value(t + 14, 4)),
         {}};
  const int at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<unsigned char>(hex_value(t + at[i], 2));
  return id;
}

template <typename T>
constexpr IID iid_of = {};
#define PRAVEL_DOUBLE_IID(Interface, text) \
  template <>                              \
  constexpr IID iid_of<Interface> = iid(text);
PRAVEL_DOUBLE_IID(ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc")
PRAVEL_DOUBLE_IID(ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f")
PRAVEL_DOUBLE_IID(ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e")
PRAVEL_DOUBLE_IID(ICoreWebView2Settings, "e562e4f0-d7fa-43ac-8d71-c05150499f00")
PRAVEL_DOUBLE_IID(ICoreWebView2WebResourceRequestedEventArgs,
                  "453e667f-12c7-49d4-be6d-ddbe7956f57a")
PRAVEL_DOUBLE_IID(ICoreWebView2WebResourceRequest, "97055cd4-512c-4264-8b5f-e3f446cea6a5")
PRAVEL_DOUBLE_IID(ICoreWebView2WebResourceResponse, "aafcc94f-fa27-48fd-97df-830ef75aaec9")
PRAVEL_DOUBLE_IID(ICoreWebView2HttpResponseHeaders, "03c5ff5a-9b45-4a88-881c-89a9f328619c")
PRAVEL_DOUBLE_IID(ICoreWebView2HttpRequestHeaders, "e86cac0e-5523-465c-b536-8fb9fc8c8c60")
PRAVEL_DOUBLE_IID(ICoreWebView2WebMessageReceivedEventArgs, "0f99a40c-e962-4207-9e92-e3d542eff849")
PRAVEL_DOUBLE_IID(ICoreWebView2NavigationStartingEventArgs, "5b495469-e119-438a-9b18-7604f25f2e49")
PRAVEL_DOUBLE_IID(ICoreWebView2NavigationCompletedEventArgs, "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1")
PRAVEL_DOUBLE_IID(ICoreWebView2NewWindowRequestedEventArgs, "34acb11c-fc37-4418-9132-f9c21d1eafb9")
PRAVEL_DOUBLE_IID(ICoreWebView2Deferral, "c10e7f7b-b585-46f0-a623-8befbf3e4ee0")
#undef PRAVEL_DOUBLE_IID

template <typename... Interfaces>
class Object : public Interfaces... {
  static_assert(((iid_of<Interfaces>.Data1 != 0) && ...), "interface without an id");

 public:
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(static_cast<first*>(this));
    } else {
      ((IsEqualIID(riid, iid_of<Interfaces>) && !*out
            ? (void)(*out = static_cast<Interfaces*>(this))
            : (void)0),
       ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  using first = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  std::atomic<ULONG> refs_{1};
};

template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  static Ref share(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

HRESULT unsupported(const char* what) {
  record(Json{{"call", what}, {"unsupported", true}});
  return E_NOTIMPL;
}

std::atomic<std::int64_t> g_next_token{1};

HRESULT accept(const char* what, EventRegistrationToken* token) {
  record(Json{{"call", what}});
  if (token) token->value = g_next_token++;
  return S_OK;
}

// Handlers of one event, in the order they were added.
template <typename Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler) return E_INVALIDARG;
    std::int64_t value = g_next_token++;
    list_.emplace_back(value, Ref<Handler>::share(handler));
    if (token) token->value = value;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  template <typename... Args>
  void fire(Args... args) {
    auto copy = list_;
    for (auto& entry : copy) entry.second->Invoke(args...);
  }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::pair<std::int64_t, Ref<Handler>>> list_;
};

// Headers as "Name: value" lines; names compare without regard to case.
using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

HeaderList parse_headers(const wchar_t* text) {
  HeaderList headers;
  std::wstring all = text ? text : L"";
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find(L"\r\n", at);
    if (end == std::wstring::npos) end = all.size();
    std::wstring line = all.substr(at, end - at);
    std::size_t colon = line.find(L':');
    if (colon != std::wstring::npos) {
      std::wstring value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(L' '));
      headers.emplace_back(line.substr(0, colon), value);
    }
    at = end + 2;
  }
  return headers;
}

Json headers_json(const HeaderList& headers) {
  Json out = Json::object();
  for (const auto& [name, value] : headers) {
    std::string key = utf8(name.c_str());
    for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string text = utf8(value.c_str());
    out[key] = out.contains(key) ? out[key].get<std::string>() + ", " + text : text;
  }
  return out;
}

const std::pair<std::wstring, std::wstring>* find_header(const HeaderList& headers,
                                                         const wchar_t* name) {
  for (const auto& header : headers) {
    if (name && _wcsicmp(header.first.c_str(), name) == 0) return &header;
  }
  return nullptr;
}

class ResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(std::shared_ptr<HeaderList> list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    list_->emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    if (!value) return E_POINTER;
    *value = find_header(*list_, name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (!value) return E_POINTER;
    const auto* header = find_header(*list_, name);
    *value = header ? co_text(header->second) : nullptr;
    return header ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR,
                                       ICoreWebView2HttpHeadersCollectionIterator**) override {
    return unsupported("ICoreWebView2HttpResponseHeaders.GetHeaders");
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
    return unsupported("ICoreWebView2HttpResponseHeaders.GetIterator");
  }

 private:
  std::shared_ptr<HeaderList> list_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
      : content_(Ref<IStream>::share(content)),
        status_(status),
        reason_(reason ? reason : L""),
        headers_(std::make_shared<HeaderList>(parse_headers(headers))) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = content_.get();
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>::share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = new ResponseHeaders(headers_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    if (!reason) return E_POINTER;
    *reason = co_text(reason_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

  // What the page would receive, for the log: the body read as the runtime reads it.
  Json describe() {
    std::string body;
    if (content_) {
      char chunk[65536];
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &got)) && got > 0)
        body.append(chunk, got);
    }
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    Json out{{"status", status_},
             {"reason", utf8(reason_.c_str())},
             {"headers", headers_json(*headers_)},
             {"size", body.size()},
             {"fnv1a", hex}};
    if (body.size() <= 256) out["body"] = body;
    return out;
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  std::shared_ptr<HeaderList> headers_;
};

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    if (!value) return E_POINTER;
    const auto* header = find_header(list_, name);
    *value = header ? co_text(header->second) : nullptr;
    return header ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR,
                                       ICoreWebView2HttpHeadersCollectionIterator**) override {
    return unsupported("ICoreWebView2HttpRequestHeaders.GetHeaders");
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    if (!value) return E_POINTER;
    *value = find_header(list_, name) != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    list_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    std::erase_if(list_,
                  [&](const auto& h) { return name && _wcsicmp(h.first.c_str(), name) == 0; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
    return unsupported("ICoreWebView2HttpRequestHeaders.GetIterator");
  }

 private:
  HeaderList list_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    uri_ = uri ? uri : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    if (!method) return E_POINTER;
    *method = co_text(L"GET");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = new RequestHeaders;
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (done_) later(std::exchange(done_, nullptr));
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(new Request(std::move(uri))), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!deferral) return E_POINTER;
    deferred_ = true;
    Ref<ResourceArgs> self = Ref<ResourceArgs>::share(this);
    *deferral = new Deferral([self] { self->finish(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }

  // Called once the handlers ran, or when the deferral completes.
  std::function<void(Json)> on_done;
  bool deferred() const { return deferred_; }
  void finish() {
    Json outcome = Json{{"status", nullptr}};
    if (response_) {
      // The runtime copies its answer through the interface, whoever implemented it.
      auto* ours = dynamic_cast<Response*>(response_.get());
      outcome = ours ? ours->describe() : Json{{"status", "foreign response object"}};
    }
    if (on_done) on_done(std::move(outcome));
  }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  bool deferred_ = false;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json, bool is_string, std::wstring text)
      : source_(std::move(source)),
        json_(std::move(json)),
        is_string_(is_string),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_text(json_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!is_string_) return E_INVALIDARG;
    *value = co_text(text_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring json_;
  bool is_string_;
  std::wstring text_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool user, std::uint64_t id)
      : uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = new RequestHeaders;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL user_;
  std::uint64_t id_;
  BOOL cancel_ = FALSE;
};

class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs(bool ok, std::uint64_t id) : ok_(ok), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = ok_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (!status) return E_POINTER;
    *status = ok_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                  : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  BOOL ok_;
  std::uint64_t id_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    return unsupported("ICoreWebView2NewWindowRequestedEventArgs.put_NewWindow");
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
    return unsupported("ICoreWebView2NewWindowRequestedEventArgs.GetDeferral");
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return unsupported("ICoreWebView2NewWindowRequestedEventArgs.get_WindowFeatures");
  }
  bool handled() const { return handled_ != FALSE; }

 private:
  std::wstring uri_;
  BOOL user_;
  BOOL handled_ = FALSE;
};

// ---------------------------------------------------------------------------------------------
// Settings, web view, controller, environment.

class Settings final : public Object<ICoreWebView2Settings> {
 public:
#define PRAVEL_DOUBLE_SETTING(Name, initial)                              \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {            \
    if (!value) return E_POINTER;                                         \
    *value = Name##_;                                                     \
    return S_OK;                                                          \
  }                                                                       \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {             \
    Name##_ = value;                                                      \
    record(Json{{"call", "Settings.put_" #Name}, {"value", value != 0}}); \
    return S_OK;                                                          \
  }                                                                       \
                                                                          \
 private:                                                                 \
  BOOL Name##_ = initial;                                                 \
                                                                          \
 public:
  PRAVEL_DOUBLE_SETTING(IsScriptEnabled, TRUE)
  PRAVEL_DOUBLE_SETTING(IsWebMessageEnabled, TRUE)
  PRAVEL_DOUBLE_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  PRAVEL_DOUBLE_SETTING(IsStatusBarEnabled, TRUE)
  PRAVEL_DOUBLE_SETTING(AreDevToolsEnabled, TRUE)
  PRAVEL_DOUBLE_SETTING(AreDefaultContextMenusEnabled, TRUE)
  PRAVEL_DOUBLE_SETTING(AreHostObjectsAllowed, TRUE)
  PRAVEL_DOUBLE_SETTING(IsZoomControlEnabled, TRUE)
  PRAVEL_DOUBLE_SETTING(IsBuiltInErrorPageEnabled, TRUE)
#undef PRAVEL_DOUBLE_SETTING
};

// "*" in a filter stands for any run of characters, as in the runtime's filters.
bool matches(const std::wstring& pattern, const std::wstring& text) {
  return PathMatchSpecW(text.c_str(), pattern.c_str()) != FALSE;
}

class WebView final : public Object<ICoreWebView2> {
 public:
  WebView() : settings_(new Settings) {}

  bool closed = false;

  // The page's side, played from the control file.
  void post_from_page(const Json& op) {
    std::wstring source = wide(op.value("source", std::string("https://pravel.localhost/")));
    bool sub_frame = op.value("frame", std::string("main")) == "sub";
    bool is_string = op.contains("text");
    std::string json_text =
        is_string ? Json(op["text"]).dump(-1, ' ', false, Json::error_handler_t::replace)
                  : op.value("json", Json()).dump();
    std::wstring text = is_string ? wide(op["text"].get<std::string>()) : std::wstring();
    if (sub_frame || !settings_enabled()) {
      // An iframe's messages go to the frame's own event (ICoreWebView2Frame2), which nobody here
      // subscribed to; with web messages off, nothing is delivered at all.
      record(Json{{"event", "WebMessageReceived"}, {"delivered", false}});
      return;
    }
    record(Json{{"event", "WebMessageReceived"}, {"delivered", !messages_.empty()}});
    Ref<MessageArgs> args(new MessageArgs(source, wide(json_text), is_string, text));
    messages_.fire(static_cast<ICoreWebView2*>(this), args.get());
  }

  void request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               std::function<void(Json)> done) {
    bool filtered = false;
    for (const auto& [pattern, filter_context] : filters_) {
      if (matches(pattern, uri) &&
          (filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context)) {
        filtered = true;
      }
    }
    if (!filtered || resources_.empty()) {
      done(Json{{"status", nullptr}, {"network", true}});  // would go to the network
      return;
    }
    Ref<ResourceArgs> args(new ResourceArgs(uri, context));
    args->on_done = std::move(done);
    resources_.fire(static_cast<ICoreWebView2*>(this), args.get());
    if (!args->deferred()) args->finish();
  }

  // A navigation: NavigationStarting, then the document through the resource filters, then
  // NavigationCompleted, each step from the message loop.
  void navigate(std::wstring uri, bool user) {
    std::uint64_t id = ++navigation_ids_;
    Ref<NavigationArgs> args(new NavigationArgs(uri, user, id));
    starting_.fire(static_cast<ICoreWebView2*>(this), args.get());
    record(Json{{"event", "NavigationStarting"},
                {"uri", utf8(uri.c_str())},
                {"user", user},
                {"cancelled", args->cancelled()}});
    if (args->cancelled()) return;
    Ref<WebView> self = Ref<WebView>::share(this);
    std::string tag = g_tag;
    request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [self, uri, id, tag](Json response) {
      std::string saved = std::exchange(g_tag, tag);
      bool ok = response["status"].is_number() && response["status"].get<int>() / 100 == 2;
      self->source_ = uri;
      record(Json{{"event", "NavigationCompleted"},
                  {"uri", utf8(uri.c_str())},
                  {"ok", ok},
                  {"response", response}});
      Ref<CompletedArgs> completed(new CompletedArgs(ok, id));
      self->completed_.fire(static_cast<ICoreWebView2*>(self.get()), completed.get());
      g_tag = saved;
    });
  }

  void new_window(const std::wstring& uri, bool user) {
    Ref<NewWindowArgs> args(new NewWindowArgs(uri, user));
    windows_.fire(static_cast<ICoreWebView2*>(this), args.get());
    record(Json{{"event", "NewWindowRequested"},
                {"uri", utf8(uri.c_str())},
                {"user", user},
                {"handled", args->handled()}});
  }

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!settings) return E_POINTER;
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_text(source_.empty() ? L"about:blank" : source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    record(Json{{"call", "Navigate"}, {"uri", utf8(uri)}});
    Ref<WebView> self = Ref<WebView>::share(this);
    std::wstring target = uri;
    later([self, target] {
      if (!self->closed) self->navigate(target, false);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    record(Json{{"call", "add_NavigationStarting"}});
    return starting_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return starting_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    record(Json{{"call", "add_NavigationCompleted"}});
    return completed_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    return completed_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    record(Json{{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", utf8(script)}});
    if (handler) {
      auto done =
          Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
      std::wstring id = std::to_wstring(++script_ids_);
      later([done, id] { done->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    record(Json{{"call", "RemoveScriptToExecuteOnDocumentCreated"}, {"id", utf8(id)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    record(Json{{"call", "ExecuteScript"}, {"script", utf8(script)}});
    if (handler) {
      auto done = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
      later([done] { done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!json) return E_INVALIDARG;
    record(Json{{"call", "PostWebMessageAsJson"}, {"json", utf8(json)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (!text) return E_INVALIDARG;
    record(Json{{"call", "PostWebMessageAsString"}, {"text", utf8(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    record(Json{{"call", "add_WebMessageReceived"}});
    return messages_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return messages_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    record(Json{{"call", "add_NewWindowRequested"}});
    return windows_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return windows_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    record(Json{{"call", "add_WebResourceRequested"}});
    return resources_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return resources_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!uri) return E_INVALIDARG;
    record(Json{{"call", "AddWebResourceRequestedFilter"},
                {"uri", utf8(uri)},
                {"context", static_cast<int>(context)}});
    filters_.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    std::erase_if(filters_,
                  [&](const auto& f) { return uri && f.first == uri && f.second == context; });
    return S_OK;
  }

  // Accepted and never raised.
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                               EventRegistrationToken* token) override {
    return accept("add_ContentLoading", token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                              EventRegistrationToken* token) override {
    return accept("add_SourceChanged", token);
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                               EventRegistrationToken* token) override {
    return accept("add_HistoryChanged", token);
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken* token) override {
    return accept("add_FrameNavigationStarting", token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken* token) override {
    return accept("add_FrameNavigationCompleted", token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    EventRegistrationToken* token) override {
    return accept("add_ScriptDialogOpening", token);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                    EventRegistrationToken* token) override {
    return accept("add_PermissionRequested", token);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken* token) override {
    return accept("add_ProcessFailed", token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     EventRegistrationToken* token) override {
    return accept("add_DocumentTitleChanged", token);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                       EventRegistrationToken* token) override {
    return accept("add_ContainsFullScreenElementChanged", token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken* token) override {
    return accept("add_WindowCloseRequested", token);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
    return S_OK;
  }

  // Not offered by this double.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override {
    return unsupported("ICoreWebView2.NavigateToString");
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return unsupported("ICoreWebView2.CapturePreview");
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return unsupported("ICoreWebView2.Reload"); }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return unsupported("ICoreWebView2.CallDevToolsProtocolMethod");
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override {
    return unsupported("ICoreWebView2.get_BrowserProcessId");
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override {
    return unsupported("ICoreWebView2.get_CanGoBack");
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override {
    return unsupported("ICoreWebView2.get_CanGoForward");
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return unsupported("ICoreWebView2.GoBack"); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return unsupported("ICoreWebView2.GoForward"); }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return unsupported("ICoreWebView2.GetDevToolsProtocolEventReceiver");
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return unsupported("ICoreWebView2.Stop"); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override {
    return unsupported("ICoreWebView2.get_DocumentTitle");
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    return unsupported("ICoreWebView2.AddHostObjectToScript");
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
    return unsupported("ICoreWebView2.RemoveHostObjectFromScript");
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    return unsupported("ICoreWebView2.OpenDevToolsWindow");
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override {
    return unsupported("ICoreWebView2.get_ContainsFullScreenElement");
  }

 private:
  bool settings_enabled() {
    BOOL enabled = TRUE;
    settings_->get_IsWebMessageEnabled(&enabled);
    return enabled != FALSE;
  }

  Ref<Settings> settings_;
  std::wstring source_;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> windows_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  std::uint64_t navigation_ids_ = 0;
  std::uint64_t script_ids_ = 0;
};

// The one live web view, for the control thread's ops (UI thread only).
WebView* g_view = nullptr;

Json rect_json(const RECT& r) {
  return Json{r.left, r.top, r.right, r.bottom};
}

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  Controller(HWND parent, Ref<WebView> view) : parent_(parent), view_(std::move(view)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (!visible) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    record(Json{{"call", "Controller.put_IsVisible"}, {"value", visible != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    record(Json{{"call", "Controller.put_Bounds"}, {"rect", rect_json(bounds)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    record(Json{{"call", "Controller.MoveFocus"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    record(Json{{"call", "Controller.Close"}});
    view_->closed = true;
    if (g_view == view_.get()) g_view = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!view) return E_POINTER;
    *view = view_->closed ? nullptr : view_.get();
    if (*view) (*view)->AddRef();
    return *view ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }

  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override {
    return unsupported("ICoreWebView2Controller.get_ZoomFactor");
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override {
    return unsupported("ICoreWebView2Controller.put_ZoomFactor");
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken* token) override {
    return accept("add_ZoomFactorChanged", token);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override {
    return unsupported("ICoreWebView2Controller.SetBoundsAndZoomFactor");
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken* token) override {
    return accept("add_MoveFocusRequested", token);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken* token) override {
    return accept("add_GotFocus", token);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken* token) override {
    return accept("add_LostFocus", token);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken* token) override {
    return accept("add_AcceleratorKeyPressed", token);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override {
    return unsupported("ICoreWebView2Controller.put_ParentWindow");
  }

 private:
  HWND parent_;
  Ref<WebView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record(Json{{"call", "CreateCoreWebView2Controller"},
                {"parent", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parent))}});
    if (!handler) return E_INVALIDARG;
    if (!IsWindow(parent)) return E_INVALIDARG;
    auto done = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    later([done, parent] {
      Ref<WebView> view(new WebView);
      g_view = view.get();
      Ref<Controller> controller(new Controller(parent, view));
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = new Response(content, status, reason, headers);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (!version) return E_POINTER;
    *version = co_text(L"0.0.0.0 test double");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                 EventRegistrationToken* token) override {
    return accept("add_NewBrowserVersionAvailable", token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return S_OK;
  }
};

// ---------------------------------------------------------------------------------------------
// The control file.

void play(const std::string& line) {
  Json op = Json::parse(line, nullptr, false);
  if (!op.is_object()) {
    record(Json{{"control-error", line}});
    return;
  }
  g_tag = op.value("tag", std::string());
  std::string kind = op.value("op", std::string());
  record(Json{{"op", kind}});
  WebView* view = g_view;
  if (!view || view->closed) {
    record(Json{{"control-error", "no live web view"}});
  } else if (kind == "message") {
    view->post_from_page(op);
  } else if (kind == "request") {
    std::string uri = op.value("uri", std::string());
    view->request(wide(uri), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, [uri](Json response) {
      record(
          Json{{"event", "WebResourceRequested"}, {"uri", uri}, {"response", std::move(response)}});
    });
  } else if (kind == "navigate") {
    view->navigate(wide(op.value("uri", std::string())), op.value("user", false));
  } else if (kind == "new-window") {
    view->new_window(wide(op.value("uri", std::string())), op.value("user", false));
  } else {
    record(Json{{"control-error", "unknown op"}});
  }
  g_tag.clear();
}

void watch_control_file(std::string path) {
  std::uint64_t offset = 0;
  std::string pending;
  for (;;) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER at;
      at.QuadPart = static_cast<LONGLONG>(offset);
      SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
      char chunk[65536];
      DWORD got = 0;
      while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        pending.append(chunk, got);
        offset += got;
      }
      CloseHandle(file);
    }
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) later([line] { play(line); });
    }
    Sleep(20);
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record(Json{{"call", "CreateCoreWebView2EnvironmentWithOptions"},
              {"browserExecutableFolder", browser_folder ? Json(utf8(browser_folder)) : Json()},
              {"userDataFolder", user_data_folder ? Json(utf8(user_data_folder)) : Json()},
              {"options", options != nullptr}});
  if (!handler) return E_POINTER;
  make_queue();
  static std::once_flag control_started;
  std::call_once(control_started, [] {
    std::string control = env("PRAVEL_WEBVIEW2_DOUBLE_CONTROL");
    if (!control.empty()) std::thread(watch_control_file, control).detach();
  });
  auto done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  later([done] {
    Ref<Environment> environment(new Environment);
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  record(Json{{"call", "GetAvailableCoreWebView2BrowserVersionString"}});
  if (!version) return E_POINTER;
  *version = co_text(L"0.0.0.0 test double");
  return S_OK;
}
