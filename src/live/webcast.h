// The webcast decoder: TikTok's push frames and messages turned into live
// events, and the intake every event passes before it reaches the studio page.
// Its own target (peldra::webcast), free of the network and of OpenSSL, so the
// fuzz build links it alone. Every field number of the webcast messages is
// read in decoder.cpp and frame.cpp; the intake gets what it needs from the
// decoder (MessageKeys) and never reads the wire itself.
//
// A LiveEvent is a JSON object with `type` and per-type keys (numbers are
// unsigned, ids are decimal texts). The decoder writes its JSON bytes straight
// from the wire, exactly as util::toJson would write the same value (keys in
// byte order, compact). Nothing here fails: unusable input yields nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

namespace peldra {
namespace json = boost::json;
}

namespace peldra::live {

using Bytes = std::span<std::uint8_t const>;

// A gunzipped push frame payload keeps at most this much; the rest is ignored.
inline constexpr std::size_t maxPayloadBytes = 8 * 1024 * 1024;  // 8 MiB
// Messages handled from one push frame's batch; the rest are dropped.
inline constexpr std::size_t maxBatchMessages = 5000;
// Message ids and gift streak keys remembered for spotting repeats.
inline constexpr std::size_t dedupWindow = 5000;

// ---- TikTok image addresses ----------------------------------------------------

// The host is on one of TikTok's image CDN domains (net::hosts::tiktokImageCdns,
// each matched with its leading dot, ASCII case ignored).
[[nodiscard]] bool isTikTokImageHost(std::string_view host);
// Valid UTF-8, 8 to 2048 bytes, "https://", a URL without user name, password or
// explicit port, on a TikTok image CDN host. Profile and gifter pictures are only
// passed on when this holds. What passes is printable ASCII without '"' or '\\',
// so it goes into JSON as it is.
[[nodiscard]] bool isTikTokImageUrl(std::string_view url);

// ---- Messages ------------------------------------------------------------------

// What the intake needs of a message besides its event, read with it.
enum class MessageKind : std::uint8_t { other, gift, streamEnd };
struct MessageKeys {
  // The envelope's id, else the payload's common block's; 0: none. Set for
  // every kind, also those whose event carries no msgId.
  std::uint64_t messageId = 0;
  MessageKind kind = MessageKind::other;
  // A gift's streak key: group, sender and gift ids (0 where absent).
  std::uint64_t giftGroup = 0, giftUser = 0, giftId = 0;
  // A gift's repeatCount and diamondCount as its event has them (0 for other
  // kinds), and its giftImageUrl: a view into the message, valid while the
  // event's bytes are.
  std::uint64_t giftRepeat = 0, giftDiamonds = 0;
  std::string_view giftImageUrl{};
  friend bool operator==(MessageKeys const&, MessageKeys const&) = default;
};

struct DecodedMessage {
  std::string json;  // the event's JSON, byte for byte what util::toJson writes of it
  MessageKeys keys;
};

// One webcast message (one entry of a batch) as a LiveEvent's JSON appended to
// `out`, with its keys; false, and `out` as it was, when it is of no known
// kind or unusable. The hot path: `out` keeps its memory from event to event.
[[nodiscard]] bool decodeInto(Bytes message, std::string& out, MessageKeys& keys);
// The same, and false for a message of replayed history.
[[nodiscard]] bool decodeLiveInto(Bytes message, std::string& out, MessageKeys& keys);

// decodeInto with a string of its own.
[[nodiscard]] std::optional<DecodedMessage> decode(Bytes message);
[[nodiscard]] inline std::optional<DecodedMessage> decode(std::string_view message) {
  return decode(Bytes(reinterpret_cast<std::uint8_t const*>(message.data()), message.size()));
}
[[nodiscard]] std::optional<DecodedMessage> decodeLive(Bytes message);
// decode's event alone.
[[nodiscard]] std::optional<std::string> decodeMessage(Bytes message);
[[nodiscard]] inline std::optional<std::string> decodeMessage(std::string_view message) {
  return decodeMessage(Bytes(reinterpret_cast<std::uint8_t const*>(message.data()), message.size()));
}

// Replayed history: such messages are skipped, never decoded.
[[nodiscard]] bool isHistoryMessage(Bytes message);

// ---- Push frames ---------------------------------------------------------------

struct PushFrame {
  std::uint64_t logId = 0;  // non-zero: the server wants an ack with it
  Bytes payload;            // a message batch, possibly gzipped; points into the frame
};

// A binary frame from the webcast socket; nullopt for frames that are not a
// "pb" "msg" frame and are to be ignored.
[[nodiscard]] std::optional<PushFrame> readPushFrame(Bytes frame);

// Frames we send, in protobuf wire format.
[[nodiscard]] std::string enterRoomFrame(std::uint64_t roomId);
[[nodiscard]] std::string heartbeatFrame(std::uint64_t roomId);
[[nodiscard]] std::string ackFrame(std::uint64_t logId);

// ---- Intake --------------------------------------------------------------------

struct ConfirmedTotals {
  std::uint64_t gifts = 0;
  std::uint64_t coins = 0;
};

// Hands an event's JSON bytes on, with its keys (the app passes them to its
// server::LiveBatch); both live only for the call. The session's own status
// messages come the same way, with empty keys.
using PublishFn = std::function<void(std::uint64_t generation, std::string_view eventJson, MessageKeys const& keys)>;

// The repeat windows and confirmed totals of one live session run, shared by
// all its attempts. Only the session thread uses it; no lock.
class EventLedger {
 public:
  EventLedger();
  // Starting from given totals (how tests reach the saturation point).
  explicit EventLedger(ConfirmedTotals start);
  ~EventLedger();
  EventLedger(EventLedger const&) = delete;
  EventLedger& operator=(EventLedger const&) = delete;

  // Drops repeats (by message id, and gifts by streak key), counts gifts (from
  // the keys' repeat and diamond counts), and publishes the event's bytes as
  // they are under `generation`. True when the event ends the stream; such an
  // event is not published.
  [[nodiscard]] bool intake(std::uint64_t generation, MessageKeys const& keys, std::string_view eventJson,
                            PublishFn const& publish);

  [[nodiscard]] ConfirmedTotals totals() const { return totals_; }

  struct Windows;

 private:
  std::unique_ptr<Windows> windows_;
  ConfirmedTotals totals_;
};

enum class FrameOutcome {
  done,     // the batch was handled
  dropped,  // the gzip payload did not inflate; nothing was handled
  ended,    // a stream end arrived; the rest of the batch was dropped
};

// Turns push frame payloads into events. Keeps its buffers from frame to frame,
// so one decoder per session thread.
class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(FrameDecoder const&) = delete;
  FrameDecoder& operator=(FrameDecoder const&) = delete;

  // Each event's JSON of the payload's batch in order, with its keys, until
  // `sink` returns false (then `ended`). History messages are skipped. The
  // bytes live only for the call. This is what a consumer of serialised events
  // (the event hub) calls: the bytes are the event as sent.
  using Sink = std::function<bool(std::string_view eventJson, MessageKeys const& keys)>;
  FrameOutcome decodePayload(Bytes payload, Sink const& sink);

  // decodePayload through the ledger's intake: each event's bytes go on as
  // the decoder wrote them.
  FrameOutcome process(Bytes payload, EventLedger& ledger, std::uint64_t generation, PublishFn const& publish);

  struct Buffers;

 private:
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace peldra::live

