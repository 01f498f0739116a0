// The fuzz build has no WebSocket client (src/net/CMakeLists.txt). The reply
// readers the targets call never open one; the session code linked beside
// them still names these, and here they end the run if ever reached.
#include <cstdlib>

#include "net/net.h"

namespace peldra::net {

struct WebSocket::Impl {};

Result<WebSocket> WebSocket::connect(WebSocketOptions const&) { std::abort(); }
WebSocket::WebSocket(WebSocket&&) noexcept { std::abort(); }
WebSocket& WebSocket::operator=(WebSocket&&) noexcept { std::abort(); }
WebSocket::~WebSocket() = default;
Result<std::optional<WsMessage>> WebSocket::read(Millis) { std::abort(); }
Result<void> WebSocket::writeBinary(std::string_view) { std::abort(); }
Result<void> WebSocket::close(std::optional<std::uint16_t>) { std::abort(); }

}  // namespace peldra::net
