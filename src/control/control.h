// The control surface: remote actions relayed to the studio page and answered
// by it (the deck relay), the phone remote deck with its own small server and
// built-in page, the event bridge for local tools and the overlay reports.
//
// Nothing here acts on the show: remotes publish a DeckCommand on the studio
// stream and wait for the studio page's `deckAck`; the bridge and the reports
// only check, trim and republish.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/server.h"
#include "util/util.h"

namespace peldra::commands {
struct Registry;
}

namespace peldra::control {

using Clock = std::chrono::steady_clock;

// ---- Deck relay ---------------------------------------------------------------------

enum class Remote { phone, plugin };

// Whether `action` (case-sensitive) belongs to that remote's vocabulary.
[[nodiscard]] bool isDeckAction(std::string_view action, Remote remote);

// How long a remote waits for the studio page's answer.
inline constexpr std::chrono::milliseconds phoneWait{1800};
inline constexpr std::chrono::milliseconds pluginWait{1400};

// A single-message channel: the first send is kept, later ones are dropped.
class ReplySlot {
 public:
  void send(json::value v);
  // The message, or nullopt when none came within `limit`.
  [[nodiscard]] std::optional<json::value> waitFor(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;  // guards value_
  std::condition_variable arrived_;
  std::optional<json::value> value_;
};

// Waiting remote requests by DeckCommand id. Its mutex is held only to insert,
// look up or remove: never while waiting or publishing, never with a hub lock.
class PendingDeckReplies {
 public:
  [[nodiscard]] std::shared_ptr<ReplySlot> open(std::string const& id);
  void close(std::string const& id);
  // Hands `result` to the waiter of `id`, removing it; false when `id` is unknown.
  bool answer(std::string const& id, json::value result);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards slots_
  std::unordered_map<std::string, std::shared_ptr<ReplySlot>> slots_;
};

// Gives `command` a fresh `id`, publishes it on the studio hub (not sticky) and
// waits up to `limit` for its deckAck. The answer, or nullopt when none came.
// Blocks only the calling thread.
[[nodiscard]] std::optional<json::value> deckRelay(server::EventHub& studio, PendingDeckReplies& pending,
                                                   json::object command, std::chrono::milliseconds limit);

// IPC `deckAck` {"id": string, "result": any}: hands `result` (null when
// missing) to the waiting remote; an unknown or expired id is ignored. Always null.
[[nodiscard]] json::value deckAck(PendingDeckReplies& pending, json::value const& arg);

// The phone's DeckCommand (without `id`) from an /action body; nullopt for an
// unknown action or a bad `level`.
[[nodiscard]] std::optional<json::object> phoneCommand(json::value const& body);

inline constexpr std::uint64_t maxSessionSeconds = 14'400;

// The show state a phone may read, from the studio page's answer to `status`;
// nullopt when the answer is not an object or lacks a valid volume, queue or alert.
[[nodiscard]] std::optional<json::object> deckSnapshot(json::value const& answer, std::uint64_t remainingSeconds);

// {"acceptedInput": {"action": ..., "route": ...}} on the studio hub.
void publishAcceptedInput(server::EventHub& studio, std::string_view route, std::string_view action);

// The checked and trimmed event of a bridge request body; nullopt when the
// body is refused.
[[nodiscard]] std::optional<json::object> bridgeEvent(json::value const& body);
// The checked overlay reports (source health, alert receipt); nullopt when refused.
[[nodiscard]] std::optional<json::object> sourceReport(json::value const& body);
[[nodiscard]] std::optional<json::object> receiptReport(json::value const& body);

// ---- Access mode --------------------------------------------------------------------

enum class AccessMode { local, lan, remote };
[[nodiscard]] std::string_view accessModeName(AccessMode mode);
// How `peer` reached a server listening on the IPv4 address `server`.
[[nodiscard]] AccessMode accessMode(std::string_view server, std::string_view peer);

// ---- Request bodies -----------------------------------------------------------------

// A JSON body that declares Content-Type application/json (parameters after ';'
// ignored) and a Content-Length of at most `limit`; nullopt on anything else.
[[nodiscard]] std::optional<json::value> readJsonBody(server::Exchange& ex, std::size_t limit);

// ---- Shared state -------------------------------------------------------------------

inline constexpr std::chrono::seconds bridgeKeyLife{600};

// The event bridge key and the instant it was made, behind one lock that is
// never held while publishing.
class BridgeKey {
 public:
  // A fresh key made at `now`, replacing any older one.
  [[nodiscard]] std::string renew(Clock::time_point now);
  void remove();
  // The current key, whatever its age.
  [[nodiscard]] std::optional<std::string> current() const;
  // `target` is "/<key>/bridge" for the current key, and the key is younger
  // than bridgeKeyLife at `now`.
  [[nodiscard]] bool accepts(std::string_view target, Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;  // guards key_ and made_
  std::optional<std::string> key_;
  Clock::time_point made_{};
};

// Lives in AppState for the whole process.
struct ControlState {
  PendingDeckReplies pending;
  BridgeKey bridgeKey;

  // The deck generation: a remote deck session ends once it moves on.
  std::atomic<std::uint64_t> deckGeneration{0};

  // Remote deck sessions: each one runs on a detached thread of its own and
  // owns its server; this slot only counts them and wakes them when the deck
  // generation moves on, so a stopped session drops its listener at once.
  struct RemoteSlot {
    std::mutex mutex;  // guards running
    std::condition_variable changed;
    unsigned running = 0;
  } remote;

  // Session ages and bridge key ages are read from this clock (tests move it).
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
};

// What the control functions reach. The program passes ControlState's own
// deck generation; AppState outlives everything, so a session thread may keep
// these references.
struct ControlDeps {
  server::EventHub& studioHub;
  std::atomic<std::uint64_t>& deckGeneration;
  ControlState& state;
  std::string baseUrl;  // http://127.0.0.1:<port> of the local server
};

// ---- Remote deck --------------------------------------------------------------------

// IPC `remoteStart` {"local": bool, "lang": string}: a new session on a
// system-chosen port of the PC's private IPv4 address (127.0.0.1 with
// "local": true); replies with the pairing link. Ends any older session.
// Fails with "LAN" when no private address or listener is available.
[[nodiscard]] Result<json::value> remoteStart(ControlDeps const& deps, json::value const& arg);
// IPC `remoteStop`: ends the running session. Always null.
json::value remoteStop(ControlDeps const& deps);

// Until no session thread runs (true) or `limit` passes (false).
bool waitRemoteSessionsEnded(ControlState& state, std::chrono::milliseconds limit);

// The first private IPv4 address (10/8, 172.16/12, 192.168/16) of an
// interface that is up; "LAN" when there is none.
[[nodiscard]] Result<std::string> privateLanAddress();
[[nodiscard]] bool isPrivateIpv4(std::string_view address);

// The built-in phone page.
[[nodiscard]] std::string_view phonePage();
// Content-Security-Policy of the phone page.
inline constexpr std::string_view phonePagePolicy =
    "default-src 'none'; script-src 'unsafe-inline';style-src 'unsafe-inline';connect-src 'self';"
    "base-uri 'none';frame-ancestors 'none'";

// ---- Event bridge and overlay reports -----------------------------------------------

// IPC `bridge`: true makes a fresh key and replies with the bridge URL;
// anything else removes the key and replies null.
[[nodiscard]] json::value bridge(ControlDeps const& deps, json::value const& arg);
// IPC `renewBridge`: a fresh key; replies with the bridge URL.
[[nodiscard]] json::value renewBridge(ControlDeps const& deps);
// The current key, whatever its age (RouterConfig::bridgeKey).
[[nodiscard]] std::optional<std::string> currentBridgeKey(ControlState& state);

// POST /<bridgeKey>/bridge (RouterConfig::bridge).
void serveBridge(ControlDeps const& deps, server::Exchange& ex);
// POST /<overlayToken>/source and /receipt (RouterConfig::report).
void serveReport(ControlDeps const& deps, server::Exchange& ex, server::Report report);

// ---- Registration ---------------------------------------------------------------------

// bridge, renewBridge, deckAck, deckStore, remoteStart, remoteStop, and the
// deck, bridge and report routes.
void registerModule(commands::Registry const& r, ControlState& state);

}  // namespace peldra::control

// ---- Stream Deck integration ----------------------------------------------------------
// The Stream Deck plugin's endpoint, and the installer check `deckStore` that
// tells the studio page whether the Stream Deck app, our plugin, a matching
// profile and the two install packages are present.

#include <filesystem>

namespace peldra::control {

// POST /<deckKey>/deck (RouterConfig::deck): one key press of the plugin,
// relayed to the studio page as a DeckCommand.
inline constexpr std::size_t maxPluginBody = 512;
void serveDeck(ControlDeps const& deps, server::Exchange& ex);

// The install packages, in `integrations` beside the executable.
inline constexpr std::string_view integrationsFolder = "integrations";
inline constexpr std::string_view pluginPackageFile = "com.peldra.studio.streamDeckPlugin";
inline constexpr std::string_view profilePackageFile = "PELDRA-MK2.streamDeckProfile";
// The SHA-256 digests (64 lower-case hex digits) of the packages this build ships.
[[nodiscard]] std::string_view pluginPackageSha256();
[[nodiscard]] std::string_view profilePackageSha256();

// What `deckStore` reads besides the disk.
struct DeckStoreContext {
  std::optional<std::filesystem::path> executableDir;  // nullopt when it cannot be found
  bool testProfile = false;                             // --test-profile: never opens a package
  // Environment lookup; the process environment unless a test gives its own.
  std::function<std::optional<std::string>(std::string_view name)> environment;
};

// The context of this process: `exeDir` as platform::executableDir() gives it
// ("." or a relative path counts as unknown).
[[nodiscard]] DeckStoreContext deckStoreContext(std::filesystem::path exeDir, bool testProfile);

// IPC `deckStore`: {"action": "status"} reports; {"action": "plugin"|"profile",
// "confirm": true} hands that package to the Stream Deck app. Errors are the
// DECK_* status codes.
[[nodiscard]] Result<json::value> deckStore(DeckStoreContext const& context, json::value const& arg);

}  // namespace peldra::control
