// What obs-websocket 5 sends, read without a socket: the opcode frame around
// every message, the Hello, request responses and events, and the addresses
// the program agrees to reach OBS at. Nothing here trusts the bytes it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace peldra::obs {

namespace json = boost::json;

// The opcodes of obs-websocket 5 (its protocol.md, "Message Types").
enum class Op : int {
  hello = 0,
  identify = 1,
  identified = 2,
  reidentify = 3,
  event = 5,
  request = 6,
  requestResponse = 7,
  requestBatch = 8,
  requestBatchResponse = 9,
};

// The close codes OBS ends a session with that the program tells apart.
inline constexpr std::uint16_t closeAuthenticationFailed = 4009;
inline constexpr std::uint16_t closeUnsupportedRpcVersion = 4010;

// The RPC version this client speaks, and the oldest server it accepts.
inline constexpr int rpcVersion = 1;
inline constexpr int oldestServerMajor = 5;

// Event categories (EventSubscription): General, Scenes, Outputs, SceneItems.
inline constexpr std::uint32_t eventGeneral = 1u << 0;
inline constexpr std::uint32_t eventScenes = 1u << 2;
inline constexpr std::uint32_t eventOutputs = 1u << 6;
inline constexpr std::uint32_t eventSceneItems = 1u << 7;
inline constexpr std::uint32_t eventSubscriptions = eventGeneral | eventScenes | eventOutputs | eventSceneItems;

// A message of any kind: its opcode and its data object. nullopt when the text
// is not JSON, not an object, has no integer `op` or an `d` that is not an object.
struct Message {
  int op = -1;
  json::object d;
};
[[nodiscard]] std::optional<Message> readMessage(std::string_view text);

struct Hello {
  std::string version;       // obsWebSocketVersion, "5.1.0"
  int rpcVersion = 0;
  bool authRequired = false;
  std::string challenge, salt;  // when authRequired
};
// nullopt when a field has the wrong type or authentication lacks a part.
[[nodiscard]] std::optional<Hello> readHello(json::object const& d);

// Whether the server's version is one this client can work with: obs-websocket
// 5 or later, speaking RPC version 1 or later.
[[nodiscard]] bool helloSupported(Hello const& hello);

struct Response {
  std::string type, id;
  bool ok = false;
  int code = 0;          // requestStatus.code (100 is success)
  std::string comment;   // requestStatus.comment, when given
  json::object data;     // responseData, empty when absent
};
[[nodiscard]] std::optional<Response> readResponse(json::object const& d);

struct Event {
  std::string type;
  json::object data;  // eventData, empty when absent
};
[[nodiscard]] std::optional<Event> readEvent(json::object const& d);

// Request status codes (RequestStatus) the program answers differently.
inline constexpr int statusSuccess = 100;
inline constexpr int statusResourceNotFound = 600;
inline constexpr int statusResourceAlreadyExists = 601;
inline constexpr int statusInvalidInputKind = 605;

// The text of the Identify message, with the authentication string when OBS asked.
[[nodiscard]] std::string identifyText(std::optional<std::string> const& authentication);
// The text of one request.
[[nodiscard]] std::string requestText(std::string_view type, std::string_view id, json::object const& data);

// A string field, or nullopt when absent or not a string.
[[nodiscard]] std::optional<std::string_view> stringField(json::object const& o, std::string_view key);

// The address the streamer gave, checked: ws:// only, to a loopback or private
// LAN address written as numbers (or "localhost"), with an optional port (4455
// when none). Gives the URL to connect to, or nullopt.
struct Address {
  std::string url;   // ws://host:port
  std::string host;  // as given, brackets dropped for IPv6
  std::uint16_t port = 4455;
};
[[nodiscard]] std::optional<Address> checkAddress(std::string_view url);

inline constexpr std::uint16_t defaultPort = 4455;

}  // namespace peldra::obs
