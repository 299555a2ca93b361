#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <memory>

#include "ai/deflater.hpp"

namespace pravel {

namespace {

// ISA-L returns with the upper halves of the vector registers dirty, which makes later SSE code
// on this thread several times slower until they are cleared.
inline void clear_upper_vectors() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx")) asm volatile("vzeroupper" ::: "memory");
#endif
}

class IsalDeflater final : public Deflater {
 public:
  std::expected<void, std::string> begin(std::vector<std::uint8_t>& out) override {
    // The stream's state (about 80 KB) is made on the first screenshot, then kept.
    if (!stream_) stream_ = std::make_unique<isal_zstream>();
    isal_deflate_init(stream_.get());
    if (level_buf_.empty()) level_buf_.resize(ISAL_DEF_LVL1_DEFAULT);
    stream_->level = 1;
    stream_->level_buf = level_buf_.data();
    stream_->level_buf_size = static_cast<std::uint32_t>(level_buf_.size());
    stream_->gzip_flag = IGZIP_ZLIB;
    stream_->flush = NO_FLUSH;
    out_ = &out;
    return {};
  }

  std::expected<void, std::string> write(std::span<const std::uint8_t> data, bool last) override {
    if (!out_) return std::unexpected("PNG compression was not started");
    std::vector<std::uint8_t>& out = *out_;
    isal_zstream& stream = *stream_;
    stream.next_in = const_cast<std::uint8_t*>(data.data());
    stream.avail_in = static_cast<std::uint32_t>(data.size());
    stream.end_of_stream = last ? 1 : 0;
    do {
      // Screens compress to about a tenth; grow in steps rather than zero-filling a worst case.
      const std::size_t room = stream.avail_in / 4 + 64 * 1024;
      const std::size_t used = out.size();
      out.resize(used + room);
      stream.next_out = out.data() + used;
      stream.avail_out = static_cast<std::uint32_t>(room);
      const int status = isal_deflate(&stream);
      clear_upper_vectors();
      out.resize(used + room - stream.avail_out);
      if (status != COMP_OK) {
        out_ = nullptr;
        return std::unexpected("PNG compression failed (igzip status " + std::to_string(status) + ")");
      }
    } while (stream.avail_in > 0 || (last && stream.internal_state.state != ZSTATE_END));
    if (last) out_ = nullptr;
    return {};
  }

  std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data) override {
    const std::uint32_t result = crc32_gzip_refl(crc, data.data(), data.size());
    clear_upper_vectors();
    return result;
  }

 private:
  std::unique_ptr<isal_zstream> stream_;
  std::vector<std::uint8_t> level_buf_;
  std::vector<std::uint8_t>* out_ = nullptr;
};

}  // namespace

std::unique_ptr<Deflater> make_deflater() { return std::make_unique<IsalDeflater>(); }

}  // namespace pravel
