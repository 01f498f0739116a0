// Push frames: reading the frames TikTok sends, building the ones we send, and
// unpacking a payload's message batch.
#include <cstdint>

#include "live/field_reader.h"
#include "live/gunzip.h"
#include "live/webcast.h"

namespace peldra::live {

namespace {

void putVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void putVarintField(std::string& out, std::uint32_t n, std::uint64_t v) {
  putVarint(out, std::uint64_t{n} << 3 | wire::varint);
  putVarint(out, v);
}

void putBlockField(std::string& out, std::uint32_t n, std::string_view data) {
  putVarint(out, std::uint64_t{n} << 3 | wire::block);
  putVarint(out, data.size());
  out.append(data);
}

std::string frame(std::optional<std::uint64_t> logId, std::string_view type, std::string_view payload) {
  std::string out;
  if (logId) putVarintField(out, 2, *logId);
  putBlockField(out, 6, "pb");
  putBlockField(out, 7, type);
  putBlockField(out, 8, payload);
  return out;
}

bool isGzip(Bytes b) { return b.size() > 2 && b[0] == 0x1F && b[1] == 0x8B && b[2] == 0x08; }

}  // namespace

std::optional<PushFrame> readPushFrame(Bytes frameBytes) {
  FieldReader f(frameBytes);
  if (f.text(7) != "msg" || asText(f.block(6)) != "pb") return std::nullopt;
  return PushFrame{f.varint(2), f.block(8)};
}

std::string enterRoomFrame(std::uint64_t roomId) {
  std::string payload;
  putVarintField(payload, 1, roomId);
  putVarintField(payload, 4, 12);
  putBlockField(payload, 5, "audience");
  return frame(std::nullopt, "im_enter_room", payload);
}

std::string heartbeatFrame(std::uint64_t roomId) {
  std::string payload;
  putVarintField(payload, 1, roomId);
  return frame(std::nullopt, "hb", payload);
}

std::string ackFrame(std::uint64_t logId) { return frame(logId, "ack", "-"); }

struct FrameDecoder::Buffers {
  Gunzip gunzip;
  std::string event;  // the current event's JSON
};

FrameDecoder::FrameDecoder() : buffers_(std::make_unique<Buffers>()) {}
FrameDecoder::~FrameDecoder() = default;

FrameOutcome FrameDecoder::decodePayload(Bytes payload, Sink const& sink) {
  if (isGzip(payload)) {
    auto const inflated = buffers_->gunzip.inflate(payload, maxPayloadBytes);
    if (!inflated) return FrameOutcome::dropped;
    payload = *inflated;
  }
  FieldCursor batch(payload);
  std::size_t seen = 0;
  for (Field f; seen < maxBatchMessages && batch.next(f);) {
    if (f.number != 1 || f.wire != wire::block) continue;
    ++seen;
    std::string& event = buffers_->event;
    event.clear();
    MessageKeys keys;
    if (decodeLiveInto(f.data, event, keys) && !sink(event, keys)) return FrameOutcome::ended;
  }
  return FrameOutcome::done;
}

FrameOutcome FrameDecoder::process(Bytes payload, EventLedger& ledger, std::uint64_t generation,
                                   PublishFn const& publish) {
  return decodePayload(payload, [&](std::string_view eventJson, MessageKeys const& keys) {
    return !ledger.intake(generation, keys, eventJson, publish);
  });
}

}  // namespace peldra::live
