// gzip payloads of push frames, inflated with a cap on their output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "live/field_reader.h"

struct libdeflate_decompressor;

namespace peldra::live {

class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(Gunzip const&) = delete;
  Gunzip& operator=(Gunzip const&) = delete;

  // The output of the first gzip member of `in`, of which at most `cap` bytes
  // are kept (the rest is not even inflated); nullopt when the stream is broken
  // before its end or before the cap. The bytes live until the next call.
  [[nodiscard]] std::optional<Bytes> inflate(Bytes in, std::size_t cap);

 private:
  std::uint8_t* reserve(std::size_t n);
  std::optional<Bytes> inflateStreaming(Bytes in, std::size_t cap);

  libdeflate_decompressor* whole_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t capacity_ = 0;
};

}  // namespace peldra::live
