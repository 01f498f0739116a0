// The login state machine: the commands, the login thread with its loopback
// listener, the broker exchange and the revocations.
#include <condition_variable>

#include <boost/json.hpp>

#include "login/core.h"
#include "platform/thread.h"
#include "server/server.h"

namespace peldra::login {

namespace {

// The loopback listener serves one browser: a few handlers are plenty, and a
// head fits the longest callback target with room for the browser's headers.
server::Limits listenerLimits() {
  server::Limits l;
  l.maxHandlers = 4;
  l.preStartedHandlers = 1;
  l.headDeadline = 10s;
  l.idleDeadline = 10s;
  l.ioDeadline = 10s;
  l.maxHeadBytes = 32 * 1024;
  return l;
}

// What the listener's handlers share with the login thread.
struct Inbox {
  std::string state, redirectUri;
  platform::Language language = platform::Language::romanian;

  std::mutex mutex;  // guards the two below
  std::condition_variable arrived;
  bool claimed = false;             // a handler took the callback
  std::optional<Callback> callback;  // set once its page was written
};

void serveCallback(Inbox& inbox, server::Exchange& ex) {
  auto const seen = checkCallback({ex.method(), ex.target(), ex.header("Host")}, inbox.redirectUri, inbox.state);
  bool first = false;
  if (seen) {
    std::lock_guard lock(inbox.mutex);
    first = !inbox.claimed;
    inbox.claimed = true;
  }
  // The listener is one-shot: a second callback is answered like any stray request.
  bool const valid = seen && first;
  ex.reply(valid ? 200 : 400,
           {{"Content-Type", "text/html; charset=utf-8"},
            {"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"Content-Security-Policy",
             "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'"}},
           callbackPage(inbox.language, valid));
  if (!valid) return;
  // Only after the page is on its way: the login thread then closes the listener.
  std::lock_guard lock(inbox.mutex);
  inbox.callback = *seen;
  inbox.arrived.notify_all();
}

Error word(std::string_view w) { return Error(w); }

}  // namespace

bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto const c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

LoginState::LoginState()
    : environment(platform::processEnvironment()), clock([] { return Clock::now(); }) {}
LoginState::~LoginState() = default;

LoginCore::LoginCore(std::optional<LoginConfig> config, platform::Shell& shell,
                     std::function<Clock::time_point()> clock)
    : config_(std::move(config)), shell_(shell), clock_(std::move(clock)) {
  if (!config_) return;
  net::HttpClientOptions o;
  o.timeout = brokerLimit;
  o.maxRedirects = 0;
  o.httpsOnly = true;
  // The reply's own limit is checked while reading it (a longer 200 is
  // "profile", any other status is judged by its status alone).
  o.maxBodyBytes = 1024 * 1024;
  if (auto c = net::HttpClient::create(o)) broker_ = std::move(*c);
}

// ---- Commands ---------------------------------------------------------------------------

void LoginCore::dropExpired() {
  if (session_ && clock_() >= session_->expiry) {
    session_.reset();
    error_ = words::timeout;
  }
}

json::value LoginCore::statusLocked() const {
  std::int64_t expiresIn = 0;
  if (session_) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(session_->expiry - clock_()).count();
    expiresIn = std::max<std::int64_t>(1, (left + 999) / 1000);
  }
  return json::object{
      {"configured", config_.has_value()},
      {"connected", session_.has_value()},
      {"expiresIn", expiresIn},
      {"pending", pending_.has_value() || exchanging_.has_value() || revoking_},
      {"revoking", revoking_},
      {"displayName", session_ ? session_->displayName : std::string()},
      {"avatarUrl", session_ ? session_->avatarUrl : std::string()},
      {"error", error_},
      {"redirectUri", redirectPattern},
  };
}

json::value LoginCore::status() {
  std::lock_guard lock(mutex_);
  dropExpired();
  return statusLocked();
}

json::value LoginCore::start(json::value const& arg) {
  auto language = platform::Language::romanian;
  if (auto const* o = arg.if_object())
    if (auto const* lang = o->if_contains("lang"); lang && lang->is_string())
      language = platform::languageOf(lang->get_string());

  std::lock_guard lock(mutex_);
  dropExpired();
  if (!config_) {
    error_ = words::setup;
    return statusLocked();
  }
  if (revoking_ || session_ || pending_ || exchanging_) return statusLocked();
  error_.clear();
  AttemptId id;
  util::randomBytes(id);
  pending_ = id;
  auto thread = platform::startThread("tiktok-login",
                                      [self = shared_from_this(), id, language] { self->runAttempt(id, language); });
  if (!thread) {
    pending_.reset();
    error_ = words::browser;
  }
  return statusLocked();
}

json::value LoginCore::cancel() {
  std::lock_guard lock(mutex_);
  dropExpired();
  pending_.reset();
  error_.clear();
  return statusLocked();
}

json::value LoginCore::disconnect() {
  std::lock_guard lock(mutex_);
  dropExpired();
  pending_.reset();
  if (session_ && !revoking_) {
    revoking_ = true;
    error_.clear();
    auto thread = platform::startThread("tiktok-revoke", [self = shared_from_this(), token = session_->token] {
      bool const revoked = self->revokeAtBroker(token);
      std::lock_guard lock(self->mutex_);
      self->revoking_ = false;
      if (!revoked) {
        self->error_ = words::revoke;
      } else if (self->session_ && self->session_->token == token) {
        self->session_.reset();
      }
    });
    if (!thread) {
      revoking_ = false;
      error_ = words::revoke;
    }
  }
  return statusLocked();
}

// ---- The login thread ---------------------------------------------------------------------

bool LoginCore::isPending(AttemptId const& id) {
  std::lock_guard lock(mutex_);
  return pending_ == id;
}

void LoginCore::runAttempt(AttemptId id, platform::Language language) { finish(id, attempt(id, language)); }

Result<Session> LoginCore::attempt(AttemptId id, platform::Language language) {
  auto listener = server::listenTcp("127.0.0.1", 0);
  if (!listener) return std::unexpected(word(words::browser));
  auto inbox = std::make_shared<Inbox>();
  inbox->language = language;
  inbox->redirectUri = "http://127.0.0.1:" + std::to_string(listener->port()) + std::string(callbackPath);
  Pkce const pkce = newPkce();
  inbox->state = pkce.state;

  auto server = server::HttpServer::start(
      std::move(*listener), [inbox](server::Exchange& ex) { serveCallback(*inbox, ex); }, listenerLimits());
  if (!server) return std::unexpected(word(words::browser));
  if (!shell_.openUrl(authorizationUrl(config_->clientKey, pkce, inbox->redirectUri)))
    return std::unexpected(word(words::browser));
  auto const deadline = clock_() + attemptLimit;

  Callback callback;
  for (;;) {
    {
      std::unique_lock lock(inbox->mutex);
      if (inbox->arrived.wait_for(lock, pollSlice, [&] { return inbox->callback.has_value(); })) {
        callback = *inbox->callback;
        break;
      }
    }
    if (clock_() >= deadline || !isPending(id)) return std::unexpected(word(words::timeout));
  }
  server->reset();  // one-shot: nothing more is taken on this port

  if (callback.refused || !callback.code || !isUsableCode(*callback.code))
    return std::unexpected(word(words::denied));
  {
    std::lock_guard lock(mutex_);
    if (pending_ != id) return std::unexpected(word(words::denied));
    exchanging_ = id;
  }
  return exchange(*callback.code, pkce.verifier, inbox->redirectUri);
}

Result<Session> LoginCore::exchange(std::string const& code, std::string const& verifier,
                                    std::string const& redirectUri) {
  auto reply = call("exchange", json::object{{"client_key", config_->clientKey},
                                              {"code", code},
                                              {"code_verifier", verifier},
                                              {"redirect_uri", redirectUri}});
  if (!reply) return std::unexpected(reply.error());
  auto const* token = reply->if_contains("session");
  if (!token || !token->is_string() || !isSessionToken(token->get_string()))
    return std::unexpected(word(words::profile));

  Session s;
  s.token = std::string(token->get_string());
  auto const* name = reply->if_contains("display_name");
  auto const displayName = name ? displayNameOf(*name) : std::nullopt;
  auto const* expires = reply->if_contains("expires_in");
  auto const seconds = expires ? util::asUnsigned(*expires) : std::nullopt;
  if (!displayName || !seconds || *seconds < minExpiresIn || *seconds > maxExpiresIn) {
    // The broker made a session we will not use: end it there too.
    return std::unexpected(word(revokeAtBroker(s.token) ? words::profile : words::revoke));
  }
  s.displayName = *displayName;
  s.avatarUrl = avatarOf(reply->if_contains("avatar_url"));
  s.expiry = clock_() + std::chrono::seconds(*seconds);
  return s;
}

void LoginCore::finish(AttemptId id, Result<Session> result) {
  std::string orphan;  // a session nobody waits for any more
  {
    std::lock_guard lock(mutex_);
    if (pending_ == id) {
      pending_.reset();
      if (exchanging_ == id) exchanging_.reset();
      if (result) {
        session_ = std::move(*result);
      } else {
        error_ = result.error();
      }
      return;
    }
    if (exchanging_ != id) return;
    // Cancelled while the broker was busy with the code.
    exchanging_.reset();
    if (!result) return;
    orphan = result->token;
  }
  if (revokeAtBroker(orphan)) return;
  std::lock_guard lock(mutex_);
  error_ = words::revoke;
}

// ---- The broker ----------------------------------------------------------------------------

Result<json::object> LoginCore::call(std::string_view operation, json::object body) const {
  if (!broker_ || !config_) return std::unexpected(word(words::network));
  net::HttpRequest request;
  request.method = "POST";
  request.url = config_->brokerBase + "/tiktok/" + std::string(operation);
  request.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  request.body = util::toJson(body);
  auto stream = broker_->open(request);
  if (!stream) {
    return std::unexpected(word(stream.error() == net::errors::tooLarge ? words::profile : words::network));
  }
  int const status = stream->response().status;
  if (status != 200) return brokerReply(status, {});
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    auto n = stream->read(buffer);
    if (!n) return std::unexpected(word(n.error() == net::errors::tooLarge ? words::profile : words::network));
    if (*n == 0) break;
    text.append(buffer.data(), *n);
    if (text.size() > maxBrokerReply) return std::unexpected(word(words::profile));
  }
  return brokerReply(status, text);
}

bool LoginCore::revokeAtBroker(std::string const& token) const {
  auto reply = call("disconnect", json::object{{"session", token}});
  if (!reply) return false;
  auto const* revoked = reply->if_contains("revoked");
  return revoked && revoked->is_bool() && revoked->get_bool();
}

}  // namespace peldra::login
