#include "live/field_reader.h"

#include <algorithm>
#include <limits>

namespace peldra::live {

FieldReader::FieldReader(Bytes block)
    // Offsets are kept in 32 bits; no block we are handed comes near 4 GiB.
    : data_(block.first(std::min<std::size_t>(block.size(), std::numeric_limits<std::uint32_t>::max()))) {
  slotOf_.fill(0);
  std::uint8_t const* const begin = data_.data();
  std::uint8_t const* const end = begin + data_.size();
  std::uint8_t const* p = begin;
  while (p < end) {
    std::uint64_t key;
    if (!readVarint(p, end, key)) break;
    std::uint64_t const number = key >> 3;
    std::uint64_t value = 0;
    std::uint8_t const* data = p;  // the field's data: for a varint, its bytes
    std::size_t length = 0;
    switch (key & 7) {
      case wire::varint:
        if (!readVarint(p, end, value)) goto done;
        break;
      case wire::fixed64:
        if (end - p < 8) goto done;
        p += 8;
        break;
      case wire::fixed32:
        if (end - p < 4) goto done;
        p += 4;
        break;
      case wire::block: {
        std::uint64_t len;
        if (!readVarint(p, end, len) || len > static_cast<std::uint64_t>(end - p)) goto done;
        data = p;
        length = static_cast<std::size_t>(len);
        p += len;
        break;
      }
      default:  // groups (3, 4) and the unassigned 6 and 7 end the block
        goto done;
    }
    end_ = static_cast<std::uint32_t>(p - begin);
    if (number >= indexedNumbers) continue;

    std::uint8_t& index = slotOf_[number];
    std::uint8_t const wireType = key & 7;
    auto const offset = static_cast<std::uint32_t>(data - begin);
    auto const dataLength = static_cast<std::uint32_t>(p - data);
    if (index == 0) {
      // The first field of this number: no chain yet.
      Slot s{0, 0, 0, offset, dataLength, none, none, 0, 0, 0, wireType};
      if (wireType == wire::varint) {
        s.varint = value;
        s.flags = hasVarintFlag;
      } else if (wireType == wire::block) {
        s.blockOffset = offset;
        s.blockLength = static_cast<std::uint32_t>(length);
        s.flags = hasBlockFlag;
      }
      slots_.push_back(s);
      index = static_cast<std::uint8_t>(slots_.size());
      continue;
    }
    Slot& s = slots_[index - 1u];
    if (wireType == wire::varint && !(s.flags & hasVarintFlag)) {
      s.flags |= hasVarintFlag;
      s.varint = value;
    } else if (wireType == wire::block && !(s.flags & hasBlockFlag)) {
      s.flags |= hasBlockFlag;
      s.blockOffset = offset;
      s.blockLength = static_cast<std::uint32_t>(length);
    }
    if (wireType != wire::varint && wireType != wire::block) continue;
    if (s.flags & cutFlag) continue;
    if (s.kept == keptPerNumber) {
      s.flags |= cutFlag;
      continue;
    }
    auto const i = static_cast<std::uint32_t>(later_.size());
    later_.push_back(Later{wireType == wire::varint ? value : 0, offset, dataLength, none, wireType});
    if (s.tail == none)
      s.head = i;
    else
      later_[s.tail].next = i;
    s.tail = i;
    s.resume = end_;
    ++s.kept;
  }
done:;
}

bool FieldReader::scanFirst(std::uint32_t n, std::uint8_t wireType, Field& out) const {
  FieldCursor c(readable());
  for (Field f; c.next(f);)
    if (f.number == n && (wireType == 0xFF || f.wire == wireType)) {
      out = f;
      return true;
    }
  return false;
}

std::uint64_t FieldReader::varint(std::uint32_t n) const {
  if (n < indexedNumbers) {
    Slot const* s = slot(n);
    return s != nullptr && (s->flags & hasVarintFlag) ? s->varint : 0;
  }
  Field f;
  return scanFirst(n, wire::varint, f) ? f.value : 0;
}

bool FieldReader::hasVarint(std::uint32_t n) const {
  if (n < indexedNumbers) {
    Slot const* s = slot(n);
    return s != nullptr && (s->flags & hasVarintFlag);
  }
  Field f;
  return scanFirst(n, wire::varint, f);
}

bool FieldReader::has(std::uint32_t n) const {
  if (n < indexedNumbers) return slot(n) != nullptr;
  Field f;
  return scanFirst(n, 0xFF, f);
}

Bytes FieldReader::block(std::uint32_t n) const {
  if (n < indexedNumbers) {
    Slot const* s = slot(n);
    if (s == nullptr || !(s->flags & hasBlockFlag)) return {};
    return data_.subspan(s->blockOffset, s->blockLength);
  }
  Field f;
  return scanFirst(n, wire::block, f) ? f.data : Bytes{};
}

std::string_view FieldReader::text(std::uint32_t n) const {
  std::string_view const t = asText(block(n));
  return validUtf8(t) ? t : std::string_view{};
}

std::uint64_t firstVarint(Bytes block, std::uint32_t n) {
  FieldCursor c(block);
  for (Field f; c.next(f);)
    if (f.number == n && f.wire == wire::varint) return f.value;
  return 0;
}

Bytes firstBlock(Bytes block, std::uint32_t n) {
  FieldCursor c(block);
  for (Field f; c.next(f);)
    if (f.number == n && f.wire == wire::block) return f.data;
  return {};
}

std::string_view firstText(Bytes block, std::uint32_t n) {
  std::string_view const t = asText(firstBlock(block, n));
  return validUtf8(t) ? t : std::string_view{};
}

}  // namespace peldra::live
