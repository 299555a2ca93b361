#pragma once

// A loopback HTTP server for client tests: records every request and answers with a canned reply.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pravel::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);  // case-insensitive
    return it == headers.end() ? "<absent>" : it->second;
  }
};

class MockHttpServer {
 public:
  MockHttpServer() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      requests_.push_back({req.method, req.path, req.headers, req.body});
      ++arrived_;
      changed_.notify_all();
      // Hold the answer until `gate` requests have arrived (to prove overlap), or for `delay`.
      changed_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return stopping_ || arrived_ >= gate_; });
      changed_.wait_for(lock, delay_, [&] { return stopping_; });
      res.status = status_;
      if (!body_.empty()) res.set_content(body_, content_type_);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server whose loop is running.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~MockHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    server_.stop();
    thread_.join();
  }

  void reply(int status, std::string body, std::string content_type = "application/json") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
  }
  void delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    delay_ = d;
  }
  void hold_until(int arrivals) {
    std::lock_guard lock(mutex_);
    gate_ = arrivals;
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  int arrived_ = 0;
  int gate_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds delay_{0};
  int status_ = 200;
  std::string body_ = "{}";
  std::string content_type_ = "application/json";
};

}  // namespace pravel::testing
