#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pravel {

// Produces one zlib stream (RFC 1950) at the fastest compression level, for PNG image data.
// One implementation per platform (ISA-L igzip on Linux, zlib on Windows).
class Deflater {
 public:
  virtual ~Deflater() = default;
  // Starts a new stream whose bytes are appended to out (which must outlive the stream).
  virtual std::expected<void, std::string> begin(std::vector<std::uint8_t>& out) = 0;
  // Compresses data; last ends the stream (the Adler-32 trailer is written).
  virtual std::expected<void, std::string> write(std::span<const std::uint8_t> data, bool last) = 0;
  // CRC-32 as PNG and gzip use it, continuing from crc (0 to start).
  virtual std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data) = 0;
};

std::unique_ptr<Deflater> make_deflater();

}  // namespace pravel
