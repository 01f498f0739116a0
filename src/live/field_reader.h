// Protobuf wire-format reading without a schema, for TikTok's webcast messages.
//
// A FieldReader walks its block once, up to the first malformed or truncated
// field, and remembers the first field of each number and wire type (and where
// the repeats of a number are), so the decoder's many lookups into one block
// cost no rescans: for a gift message, a third of the instructions of a reader
// that rescans per lookup, and fewer than libprotobuf's parse of the same bytes
// (bench/live). It never fails and never reads outside its block: what came
// before a broken field stays readable, nothing after it is seen.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/utf8.h"

namespace peldra::live {

using Bytes = std::span<std::uint8_t const>;

inline Bytes asBytes(std::string_view s) {
  return {reinterpret_cast<std::uint8_t const*>(s.data()), s.size()};
}
inline std::string_view asText(Bytes b) {
  return {reinterpret_cast<char const*>(b.data()), b.size()};
}

namespace wire {
inline constexpr std::uint8_t varint = 0, fixed64 = 1, block = 2, fixed32 = 5;
}

// Base-128 varint of at most 10 bytes, taken modulo 2^64. False (and `p` left
// anywhere within [p, end]) when the bytes run out or a 10th byte still has its
// continuation bit.
inline bool readVarint(std::uint8_t const*& p, std::uint8_t const* end, std::uint64_t& out) {
  if (p < end && *p < 0x80) [[likely]] {
    out = *p++;
    return true;
  }
  if (end - p >= 10 || (p < end && end[-1] < 0x80)) {
    // Ids take eight or nine bytes; with room for the longest, or a last byte
    // that ends any varint still running (so the 10th byte, when it is read, is
    // inside), no byte needs a bounds check.
    std::uint8_t const* q = p;
    std::uint64_t v = *q++ & 0x7Fu;
    for (unsigned shift = 7; shift < 63; shift += 7) {
      std::uint64_t const b = *q++;
      v |= (b & 0x7Fu) << shift;
      if (b < 0x80) {
        p = q;
        out = v;
        return true;
      }
    }
    std::uint64_t const last = *q++;
    if (last >= 0x80) {
      p = q;
      return false;
    }
    p = q;
    out = v | last << 63;  // the 10th byte's upper bits fall off: modulo 2^64
    return true;
  }
  std::uint64_t v = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (p == end) return false;
    std::uint8_t const b = *p++;
    v |= std::uint64_t{b & 0x7Fu} << (7 * i);  // the 10th byte's upper bits fall off: modulo 2^64
    if (b < 0x80) {
      out = v;
      return true;
    }
  }
  return false;
}

struct Field {
  std::uint64_t number = 0;
  std::uint8_t wire = 0;
  std::uint64_t value = 0;  // wire type 0
  Bytes data;               // wire types 1, 2, 5: the field's data; wire type 0: the varint's bytes
  std::size_t end = 0;      // offset just past the field within its block
};

namespace detail {
// Parses one field at p; false when it is malformed or truncated.
inline bool parseField(std::uint8_t const* begin, std::uint8_t const*& p, std::uint8_t const* end, Field& f) {
  std::uint64_t key;
  if (!readVarint(p, end, key)) return false;
  f.number = key >> 3;
  f.wire = static_cast<std::uint8_t>(key & 7);
  switch (f.wire) {
    case wire::varint: {
      std::uint8_t const* start = p;
      if (!readVarint(p, end, f.value)) return false;
      f.data = Bytes(start, static_cast<std::size_t>(p - start));
      break;
    }
    case wire::fixed64:
    case wire::fixed32: {
      std::size_t const n = f.wire == wire::fixed64 ? 8 : 4;
      if (static_cast<std::size_t>(end - p) < n) return false;
      f.value = 0;
      f.data = Bytes(p, n);
      p += n;
      break;
    }
    case wire::block: {
      std::uint64_t len;
      if (!readVarint(p, end, len)) return false;
      if (len > static_cast<std::uint64_t>(end - p)) return false;
      f.value = 0;
      f.data = Bytes(p, static_cast<std::size_t>(len));
      p += len;
      break;
    }
    default:  // groups (3, 4) and the unassigned 6 and 7 end the block
      return false;
  }
  f.end = static_cast<std::size_t>(p - begin);
  return true;
}
}  // namespace detail

// Fields in order from `from` (which must be a field boundary); stops for good at
// the first malformed field.
class FieldCursor {
 public:
  explicit FieldCursor(Bytes block, std::size_t from = 0) : block_(block), pos_(from) {}
  bool next(Field& f) {
    if (done_ || pos_ >= block_.size()) return false;
    std::uint8_t const* const begin = block_.data();
    std::uint8_t const* p = begin + pos_;
    if (!detail::parseField(begin, p, begin + block_.size(), f)) {
      done_ = true;
      return false;
    }
    pos_ = f.end;
    return true;
  }
  // Where reading stopped for good, or where the next field starts.
  [[nodiscard]] std::size_t offset() const { return pos_; }

 private:
  Bytes block_;
  std::size_t pos_;
  bool done_ = false;
};

namespace detail {
// A vector of trivially copyable records that lives inside its owner for the
// first N of them: a reader is built for every little block, so the common case
// must not touch the heap.
template <class T, std::size_t N>
class InlineRecords {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  InlineRecords() = default;
  InlineRecords(InlineRecords const&) = delete;
  InlineRecords& operator=(InlineRecords const&) = delete;

  [[nodiscard]] std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  T const& operator[](std::size_t i) const { return data_[i]; }
  void push_back(T const& v) {
    if (size_ == capacity_) [[unlikely]]
      grow();
    data_[size_++] = v;
  }

 private:
  [[gnu::noinline]] void grow() {
    std::size_t const bigger = capacity_ * 2;
    std::unique_ptr<T[]> h(new T[bigger]);
    std::memcpy(static_cast<void*>(h.get()), data_, size_ * sizeof(T));
    heap_ = std::move(h);
    data_ = heap_.get();
    capacity_ = bigger;
  }

  T* data_ = inline_;  // the owner never moves (no copies, no moves)
  std::size_t size_ = 0, capacity_ = N;
  std::unique_ptr<T[]> heap_;
  T inline_[N];  // left uninitialised; only the first size_ are set
};
}  // namespace detail

namespace detail {
// The repeated-field walks of a reader, over its walk(n, limit, g), where
// g(Field const&) says whether a field counts toward the limit.
template <class Reader>
class Walks {
 public:
  // f(Bytes) for the fields n of wire type 2 in order, at most `limit` of them.
  template <class F>
  void each(std::uint32_t n, std::size_t limit, F&& f) const {
    static_cast<Reader const&>(*this).walk(n, limit, [&](Field const& x) {
      if (x.wire != wire::block) return false;
      f(x.data);
      return true;
    });
  }
  // f(Field const&) for the fields n of wire types 0 and 2 in order, at most `limit` of them.
  template <class F>
  void items(std::uint32_t n, std::size_t limit, F&& f) const {
    static_cast<Reader const&>(*this).walk(n, limit, [&](Field const& x) {
      if (x.wire != wire::block && x.wire != wire::varint) return false;
      f(x);
      return true;
    });
  }
};
}  // namespace detail

class FieldReader : public detail::Walks<FieldReader> {
 public:
  FieldReader() : FieldReader(Bytes{}) {}
  explicit FieldReader(Bytes block);
  explicit FieldReader(std::string_view block) : FieldReader(asBytes(block)) {}
  // The reader points into its block; a temporary would be gone before the lookups.
  explicit FieldReader(std::string&&) = delete;
  FieldReader(FieldReader const&) = delete;
  FieldReader& operator=(FieldReader const&) = delete;

  // The first field n of wire type 0; 0 when there is none.
  [[nodiscard]] std::uint64_t varint(std::uint32_t n) const;
  [[nodiscard]] bool hasVarint(std::uint32_t n) const;
  // Whether any field n was read, whatever its wire type.
  [[nodiscard]] bool has(std::uint32_t n) const;
  // The data of the first field n of wire type 2; empty when there is none.
  [[nodiscard]] Bytes block(std::uint32_t n) const;
  // block(n) when it is valid UTF-8, else empty.
  [[nodiscard]] std::string_view text(std::uint32_t n) const;

  // each(n, limit, f) and items(n, limit, f) come from detail::Walks.

  // The bytes up to the end of the last whole field read.
  [[nodiscard]] Bytes readable() const { return data_.first(end_); }

  // Field numbers below this one are indexed; lookups of larger ones (which no
  // TikTok message we read uses) scan the block.
  static constexpr std::uint32_t indexedNumbers = 128;
  // Repeats of one number kept in the index; repeats beyond these are found by
  // scanning on from the last one kept, so a block of millions of tiny fields
  // costs no more memory than a few dozen.
  static constexpr std::uint16_t keptPerNumber = 32;

 private:
  friend class detail::Walks<FieldReader>;
  static constexpr std::uint32_t none = 0xFFFFFFFFu;
  static constexpr std::uint8_t hasVarintFlag = 1, hasBlockFlag = 2, cutFlag = 4;

  // A later field of wire type 0 or 2 of a number already seen, as a walk hands
  // it on (so that no field is parsed twice), and the next one.
  struct Later {
    std::uint64_t value;
    std::uint32_t offset, length;  // the field's data
    std::uint32_t next;
    std::uint8_t wire;
  };
  struct Slot {
    std::uint64_t varint;                    // the first varint
    std::uint32_t blockOffset, blockLength;  // the first block's data
    std::uint32_t firstOffset, firstLength;  // the data of the first field of the number
    std::uint32_t head, tail;                // later fields of wire types 0 and 2, in order
    std::uint32_t resume;                    // past the last field kept, when some were not
    std::uint16_t kept;
    std::uint8_t flags;
    std::uint8_t firstWire;
  };

  Slot* slot(std::uint32_t n) const {
    if (n >= indexedNumbers || slotOf_[n] == 0) return nullptr;
    return const_cast<Slot*>(&slots_[slotOf_[n] - 1]);
  }
  bool scanFirst(std::uint32_t n, std::uint8_t wireType, Field& out) const;

  // g(Field const&) -> bool (whether the field counts toward the limit).
  template <class G>
  void walk(std::uint32_t n, std::size_t limit, G&& g) const {
    if (limit == 0) return;
    std::size_t counted = 0;
    std::size_t resume = 0;
    if (n < indexedNumbers) {
      Slot const* s = slot(n);
      if (s == nullptr) return;
      Field x;
      x.number = n;
      x.wire = s->firstWire;
      x.value = s->firstWire == wire::varint ? s->varint : 0;
      x.data = data_.subspan(s->firstOffset, s->firstLength);
      x.end = std::size_t{s->firstOffset} + s->firstLength;
      if (g(x) && ++counted == limit) return;
      for (std::uint32_t i = s->head; i != none; i = later_[i].next) {
        Later const& l = later_[i];
        x.wire = l.wire;
        x.value = l.value;
        x.data = data_.subspan(l.offset, l.length);
        x.end = std::size_t{l.offset} + l.length;
        if (g(x) && ++counted == limit) return;
      }
      if (!(s->flags & cutFlag)) return;
      resume = s->resume;
    }
    FieldCursor c(readable(), resume);
    for (Field x; c.next(x);)
      if (x.number == n && g(x) && ++counted == limit) return;
  }

  Bytes data_;
  std::uint32_t end_ = 0;
  std::array<std::uint8_t, indexedNumbers> slotOf_;  // 0: not seen; else slot index + 1
  // Sized for the usual message: a dozen field numbers, a few dozen fields.
  detail::InlineRecords<Slot, 16> slots_;
  detail::InlineRecords<Later, 32> later_;
};

// Single lookups without an index, with the answers a FieldReader of the block
// would give: for a block read once, building the index costs more than the scan.
[[nodiscard]] std::uint64_t firstVarint(Bytes block, std::uint32_t n);
[[nodiscard]] Bytes firstBlock(Bytes block, std::uint32_t n);
// firstBlock when it is valid UTF-8, else empty.
[[nodiscard]] std::string_view firstText(Bytes block, std::uint32_t n);

namespace detail {
struct PickSlot {
  std::uint64_t varint;                    // the first varint
  std::uint32_t blockOffset, blockLength;  // the first block's data
  std::uint32_t varintFrom, blockFrom;     // where the first varint's and block's fields start
};
struct Picked {
  std::uint32_t hasVarint = 0, hasBlock = 0, hasFixed = 0;  // bit i: slot i
  std::uint32_t end = 0;                                    // past the last whole field
};
inline constexpr std::uint8_t noSlot = 0xFF;
// One pass over `block` (at most 4 GiB): slot slotOf[n] gets the first fields of
// number n, for the numbers below 128 that have a slot. Inline, so that each
// FieldPick keeps its masks in registers and pays no call.
inline Picked pick(Bytes block, std::uint8_t const* slotOf, PickSlot* slots) {
  Picked out;
  std::uint8_t const* const begin = block.data();
  std::uint8_t const* const end = begin + block.size();
  std::uint8_t const* p = begin;
  while (p < end) {
    std::uint8_t const* const start = p;
    std::uint64_t key;
    if (!readVarint(p, end, key)) {
      p = start;  // what was read ends where this field starts
      break;
    }
    std::uint8_t const i = key < (128u << 3) ? slotOf[key >> 3] : noSlot;
    std::uint32_t const bit = 1u << (i & 31);
    auto const at = [&](std::uint8_t const* x) { return static_cast<std::uint32_t>(x - begin); };
    std::uint64_t const wireType = key & 7;
    if (wireType == wire::block) {
      std::uint64_t length;
      if (!readVarint(p, end, length) || length > static_cast<std::uint64_t>(end - p)) {
        p = start;
        break;
      }
      if (i != noSlot && !(out.hasBlock & bit)) {
        out.hasBlock |= bit;
        slots[i].blockOffset = at(p);
        slots[i].blockLength = static_cast<std::uint32_t>(length);
        slots[i].blockFrom = at(start);
      }
      p += length;
    } else if (wireType == wire::varint) {
      std::uint64_t value;
      if (!readVarint(p, end, value)) {
        p = start;
        break;
      }
      if (i != noSlot && !(out.hasVarint & bit)) {
        out.hasVarint |= bit;
        slots[i].varint = value;
        slots[i].varintFrom = at(start);
      }
    } else if (wireType == wire::fixed64 || wireType == wire::fixed32) {
      std::ptrdiff_t const n = wireType == wire::fixed64 ? 8 : 4;
      if (end - p < n) {
        p = start;
        break;
      }
      p += n;
      if (i != noSlot) out.hasFixed |= bit;
    } else {  // groups (3, 4) and the unassigned 6 and 7 end the block
      p = start;
      break;
    }
  }
  out.end = static_cast<std::uint32_t>(p - begin);
  return out;
}

}  // namespace detail

// What a FieldReader answers, for blocks whose lookups are known when the code
// is written: Ns are the numbers looked up. One pass records the first varint
// and the first block of each of them, with nothing to clear beforehand and
// nothing kept of other fields, so it costs a fraction of a FieldReader's index.
// Repeats are found by a walk from a number's first field; a number not in Ns
// is answered by a scan of the block, correctly but slowly.
template <std::uint32_t... Ns>
class FieldPick : public detail::Walks<FieldPick<Ns...>> {
  static_assert(sizeof...(Ns) >= 1 && sizeof...(Ns) <= 32, "one bit per number in a 32-bit mask");
  static_assert(((Ns < 128) && ...), "numbers index a table of 128");
  static constexpr std::array<std::uint8_t, 128> slotOf = [] {
    std::array<std::uint8_t, 128> t{};
    t.fill(detail::noSlot);
    std::uint8_t i = 0;
    ((t[Ns] = i++), ...);
    return t;
  }();
  static_assert([] {
    std::size_t distinct = 0;
    for (std::uint8_t x : slotOf) distinct += x != detail::noSlot;
    return distinct == sizeof...(Ns);
  }(), "each number once");

 public:
  explicit FieldPick(Bytes block)
      : data_(block.first(std::min<std::size_t>(block.size(), 0xFFFFFFFFu))),
        picked_(detail::pick(data_, slotOf.data(), slots_)) {}
  explicit FieldPick(std::string_view block) : FieldPick(asBytes(block)) {}
  explicit FieldPick(std::string&&) = delete;
  FieldPick(FieldPick const&) = delete;
  FieldPick& operator=(FieldPick const&) = delete;

  [[nodiscard]] std::uint64_t varint(std::uint32_t n) const {
    std::uint8_t const i = slot(n);
    if (i == detail::noSlot) [[unlikely]]
      return firstVarint(readable(), n);
    return (picked_.hasVarint >> i & 1) ? slots_[i].varint : 0;
  }
  [[nodiscard]] bool hasVarint(std::uint32_t n) const {
    std::uint8_t const i = slot(n);
    if (i == detail::noSlot) [[unlikely]]
      return scanHas(n, wire::varint);
    return picked_.hasVarint >> i & 1;
  }
  [[nodiscard]] bool has(std::uint32_t n) const {
    std::uint8_t const i = slot(n);
    if (i == detail::noSlot) [[unlikely]]
      return scanHas(n, anyWire);
    return (picked_.hasVarint | picked_.hasBlock | picked_.hasFixed) >> i & 1;
  }
  [[nodiscard]] Bytes block(std::uint32_t n) const {
    std::uint8_t const i = slot(n);
    if (i == detail::noSlot) [[unlikely]]
      return firstBlock(readable(), n);
    if (!(picked_.hasBlock >> i & 1)) return {};
    return data_.subspan(slots_[i].blockOffset, slots_[i].blockLength);
  }
  [[nodiscard]] std::string_view text(std::uint32_t n) const {
    std::string_view const t = asText(block(n));
    return t.empty() || util::isValidUtf8(t) ? t : std::string_view{};  // most texts asked for are absent
  }


  [[nodiscard]] Bytes readable() const { return data_.first(picked_.end); }

 private:
  friend class detail::Walks<FieldPick>;
  static constexpr std::uint8_t anyWire = 0xFF;
  static std::uint8_t slot(std::uint32_t n) { return n < 128 ? slotOf[n] : detail::noSlot; }

  bool scanHas(std::uint32_t n, std::uint8_t wireType) const {
    FieldCursor c(readable());
    for (Field f; c.next(f);)
      if (f.number == n && (wireType == anyWire || f.wire == wireType)) return true;
    return false;
  }
  template <class G>
  void walk(std::uint32_t n, std::size_t limit, G&& g) const {
    if (limit == 0) return;
    std::size_t from = 0;
    if (std::uint8_t const i = slot(n); i != detail::noSlot) {
      // Walks see only varints and blocks: from the first of either.
      bool const v = picked_.hasVarint >> i & 1, b = picked_.hasBlock >> i & 1;
      if (!v && !b) return;
      from = !b ? slots_[i].varintFrom : !v ? slots_[i].blockFrom : std::min(slots_[i].varintFrom, slots_[i].blockFrom);
    }
    std::size_t counted = 0;
    FieldCursor c(readable(), from);
    for (Field x; c.next(x);)
      if (x.number == n && g(x) && ++counted == limit) return;
  }

  Bytes data_;
  detail::PickSlot slots_[sizeof...(Ns)];  // only those with a bit in picked_ are set
  detail::Picked picked_;
};

// Strict UTF-8: the one validator, util::isValidUtf8.
inline bool validUtf8(std::string_view s) { return util::isValidUtf8(s); }

}  // namespace peldra::live
