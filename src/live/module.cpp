// The live module's commands and routes: connecting to a TikTok LIVE room by
// user name, the session counter, the gift catalogue and the gift pictures.
#include <algorithm>

#include <boost/json.hpp>

#include "commands/table.h"
#include "live/live.h"
#include "server/server.h"

namespace peldra::live {

namespace {

bool isUserNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

Result<json::value> connect(LiveState& live, json::value const& arg) {
  auto name = tiktokUserName(arg);
  if (!name) return std::unexpected(Error(userNameError));
  // One atomic add: of two racing connects only the later stays current.
  std::uint64_t const session = live.session.fetch_add(1) + 1;
  if (live.startSession) live.startSession(*name, session);
  return json::value(session);
}

Result<json::value> reconnect(LiveState& live, json::value const& arg) {
  auto const session = util::asUnsigned(arg);
  if (!session || *session == 0 || *session != live.session.load()) return std::unexpected(Error("session"));
  live.reconnectRequest.store(*session);
  return json::value(nullptr);
}

}  // namespace

std::optional<server::GiftPicture> giftPicture(MessageKeys const& keys) {
  if (keys.kind != MessageKind::gift) return std::nullopt;
  return server::GiftPicture{keys.giftId, keys.giftImageUrl};
}

std::optional<std::string> tiktokUserName(json::value const& arg) {
  std::string_view name;
  if (auto const* s = arg.if_string()) name = *s;
  name = util::trimUnicode(name);
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  if (name.size() < minUserNameBytes || name.size() > maxUserNameBytes) return std::nullopt;
  if (!std::ranges::all_of(name, isUserNameByte)) return std::nullopt;
  return std::string(name);
}

void registerModule(commands::Registry const& r, LiveState& live) {
  commands::Context& c = r.context;
  if (!live.startSession && c.tiktokHttp) {
    live.startSession = [&c, &live](std::string const& userName, std::uint64_t session) {
      // One batch per session thread: a push frame's events reach each stream together.
      auto batch = std::make_shared<server::LiveBatch>(c.studioHub, live.session, live.giftImages);
      SessionDeps deps{*c.tiktokHttp, live.session, live.reconnectRequest,
                       [batch](std::uint64_t g, std::string_view event, MessageKeys const& keys) {
                         batch->add(g, event, giftPicture(keys));
                       }};
      deps.beginFrame = [batch] { batch->hold(); };
      deps.endFrame = [batch] { batch->release(); };
      startLiveSession(std::move(deps), userName, session);
    };
  }

  r.commands.add("connect", [&live](json::value const& arg) { return connect(live, arg); });
  r.commands.add("disconnect", [&live](json::value const&) -> Result<json::value> {
    live.session.fetch_add(1);  // the running connection sees it and stops
    return json::value(nullptr);
  });
  r.commands.add("reconnect", [&live](json::value const& arg) { return reconnect(live, arg); });
  r.commands.add("catalog", [&c, &live](json::value const& arg) -> Result<json::value> {
    if (!c.tiktokHttp) return json::value(nullptr);
    return fetchCatalog(*c.tiktokHttp, live.catalog, arg);
  });

  r.routes.giftImage = [&c, &live](std::uint64_t giftId) -> std::optional<std::filesystem::path> {
    if (!c.tiktokHttp) return std::nullopt;
    auto file = giftPicture(*c.tiktokHttp, GiftPictureStore{c.paths.uiDir() / "gifts", c.paths.gifts, live.giftImages},
                            giftId);
    if (!file) return std::nullopt;
    return *file;
  };
}

}  // namespace peldra::live
