#include "live/gunzip.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <libdeflate.h>
#include <zlib.h>

namespace peldra::live {

Gunzip::Gunzip() : whole_(libdeflate_alloc_decompressor()) {}

Gunzip::~Gunzip() {
  if (whole_ != nullptr) libdeflate_free_decompressor(whole_);
}

std::uint8_t* Gunzip::reserve(std::size_t n) {
  n = std::max<std::size_t>(n, 1);
  if (n > capacity_) {
    buf_.reset(new std::uint8_t[n]);  // left uninitialised: inflating fills it
    capacity_ = n;
  }
  return buf_.get();
}

std::optional<Bytes> Gunzip::inflate(Bytes in, std::size_t cap) {
  // The trailer's size field (mod 2^32) lets one whole-buffer inflate do the job
  // in the usual case; when it is missing, lies or exceeds the cap, zlib streams
  // the member and stops at the cap.
  if (whole_ != nullptr && in.size() >= 18) {
    std::uint32_t isize;
    std::memcpy(&isize, in.data() + in.size() - 4, 4);  // little-endian, as is the host
    if (isize <= cap) {
      std::uint8_t* out = reserve(isize);
      std::size_t inUsed = 0, outSize = 0;
      auto const r = libdeflate_gzip_decompress_ex(whole_, in.data(), in.size(), out, std::max<std::size_t>(isize, 1),
                                                   &inUsed, &outSize);
      if (r == LIBDEFLATE_SUCCESS) return Bytes(out, outSize);
      if (r == LIBDEFLATE_BAD_DATA) return std::nullopt;
      // Too little room (the size field lied): stream it instead.
    }
  }
  return inflateStreaming(in, cap);
}

std::optional<Bytes> Gunzip::inflateStreaming(Bytes in, std::size_t cap) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;  // gzip wrapper only
  struct End {
    z_stream& zs;
    ~End() { inflateEnd(&zs); }
  } end{zs};

  constexpr std::size_t chunkLimit = std::numeric_limits<uInt>::max();
  std::size_t size = 0;
  std::size_t room = std::min(cap, std::max<std::size_t>(in.size() * 4, 64 * 1024));
  std::uint8_t* out = reserve(room);
  std::uint8_t const* next = in.data();
  std::size_t left = in.size();
  while (size < cap) {
    if (size == room) {
      // Grow, keeping what is there.
      std::size_t const bigger = std::min(cap, room * 2);
      if (bigger > capacity_) {
        std::unique_ptr<std::uint8_t[]> b(new std::uint8_t[bigger]);
        std::memcpy(b.get(), buf_.get(), size);
        buf_ = std::move(b);
        capacity_ = bigger;
      }
      room = bigger;
      out = buf_.get();
    }
    std::size_t const feed = std::min(left, chunkLimit);
    std::size_t const space = std::min(room - size, chunkLimit);
    zs.next_in = const_cast<Bytef*>(next);
    zs.avail_in = static_cast<uInt>(feed);
    zs.next_out = out + size;
    zs.avail_out = static_cast<uInt>(space);
    int const r = ::inflate(&zs, Z_NO_FLUSH);
    std::size_t const used = feed - zs.avail_in;
    std::size_t const made = space - zs.avail_out;
    next += used;
    left -= used;
    size += made;
    if (r == Z_STREAM_END) return Bytes(out, size);
    if (r == Z_OK) continue;
    if (r == Z_BUF_ERROR && used == 0 && made == 0) {
      if (left == 0) return std::nullopt;  // cut short
      continue;                            // no room: grow on the next turn
    }
    return std::nullopt;
  }
  return Bytes(out, size);
}

}  // namespace peldra::live
