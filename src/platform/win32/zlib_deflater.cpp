#include <zlib.h>

#include "ai/deflater.hpp"

namespace pravel {

namespace {

class ZlibDeflater final : public Deflater {
 public:
  ~ZlibDeflater() override {
    if (initialised_) deflateEnd(&stream_);
  }

  std::expected<void, std::string> begin(std::vector<std::uint8_t>& out) override {
    const int status = initialised_ ? deflateReset(&stream_) : deflateInit(&stream_, Z_BEST_SPEED);
    if (status != Z_OK) return std::unexpected(failure(status));
    initialised_ = true;
    out_ = &out;
    return {};
  }

  std::expected<void, std::string> write(std::span<const std::uint8_t> data, bool last) override {
    if (!out_) return std::unexpected("PNG compression was not started");
    std::vector<std::uint8_t>& out = *out_;
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    do {
      const std::size_t room = stream_.avail_in / 4 + 64 * 1024;
      const std::size_t used = out.size();
      out.resize(used + room);
      stream_.next_out = out.data() + used;
      stream_.avail_out = static_cast<uInt>(room);
      status = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      out.resize(used + room - stream_.avail_out);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        out_ = nullptr;
        return std::unexpected(failure(status));
      }
    } while (stream_.avail_in > 0 || (last && status != Z_STREAM_END));
    if (last) out_ = nullptr;
    return {};
  }

  std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data) override {
    return static_cast<std::uint32_t>(::crc32(crc, data.data(), static_cast<uInt>(data.size())));
  }

 private:
  std::string failure(int status) const {
    return std::string("PNG compression failed: ") + (stream_.msg ? stream_.msg : "zlib error " + std::to_string(status));
  }

  z_stream stream_{};
  bool initialised_ = false;
  std::vector<std::uint8_t>* out_ = nullptr;
};

}  // namespace

std::unique_ptr<Deflater> make_deflater() { return std::make_unique<ZlibDeflater>(); }

}  // namespace pravel
