// Host look-up with the PELDRA_TEST_RESOLVE override list.
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <boost/asio/ip/address.hpp>

#include "net/detail.h"
#include "platform/thread.h"

namespace peldra::net {

using detail::error_code;

namespace {

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  auto v = util::parseUnsigned(text);
  if (!v || *v == 0 || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

// What a host name or address literal is made of (a zone index of an IPv6
// literal included): anything else, such as a separator of the list, is refused.
bool hostText(std::string_view host) {
  for (unsigned char c : host) {
    bool const ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                    c == '.' || c == '_' || c == ':' || c == '%';
    if (!ok) return false;
  }
  return true;
}

// "name:port" or "[v6]:port"; the brackets are removed.
std::optional<std::pair<std::string, std::uint16_t>> splitHostPort(std::string_view text) {
  std::string_view host;
  std::string_view rest;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (!rest.starts_with(':')) return std::nullopt;
    rest.remove_prefix(1);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    rest = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  auto port = parsePort(rest);
  if (host.empty() || !port || !hostText(host)) return std::nullopt;
  return std::pair{std::string(host), *port};
}

struct OverrideTable {
  std::mutex mutex;
  bool loaded = false;
  std::vector<ResolveOverride> entries;  // guarded by mutex
  std::optional<Error> broken;           // a malformed environment variable
};

OverrideTable& table() {
  static OverrideTable t;
  return t;
}

constexpr char const* overrideVariable = "PELDRA_TEST_RESOLVE";

// Caller holds the table's mutex.
void loadFromEnvironment(OverrideTable& t) {
  if (t.loaded) return;
  t.loaded = true;
  t.entries.clear();
  t.broken.reset();
  char const* text = std::getenv(overrideVariable);
  if (text == nullptr) return;
  auto parsed = parseResolveOverrides(text);
  if (parsed) {
    t.entries = std::move(*parsed);
  } else {
    t.broken = "dns: bad " + std::string(overrideVariable) + " (" + parsed.error() + ")";
  }
}

}  // namespace

Result<std::vector<ResolveOverride>> parseResolveOverrides(std::string_view text) {
  std::vector<ResolveOverride> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto entry = trimAscii(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (entry.empty()) continue;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) return std::unexpected("entry without '=': " + std::string(entry));
    auto from = splitHostPort(trimAscii(entry.substr(0, eq)));
    auto to = splitHostPort(trimAscii(entry.substr(eq + 1)));
    if (!from || !to) return std::unexpected("bad entry: " + std::string(entry));
    error_code ec;
    auto address = boost::asio::ip::make_address(to->first, ec);
    if (ec) return std::unexpected("not a numeric address: " + to->first);
    out.push_back({util::asciiLower(from->first), from->second, {address.to_string(), to->second}});
  }
  return out;
}

void setResolveOverrides(std::vector<ResolveOverride> entries) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  for (auto& e : entries) e.host = util::asciiLower(e.host);
  t.entries = std::move(entries);
  t.broken.reset();
  t.loaded = true;
}

Result<void> setResolveOverrides(std::string_view text) {
  auto parsed = parseResolveOverrides(text);
  if (!parsed) return std::unexpected(parsed.error());
  setResolveOverrides(std::move(*parsed));
  return {};
}

void useResolveOverridesFromEnvironment() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.loaded = false;
}

namespace {

// The override, nothing when there is none, or the error of a malformed list.
Result<std::optional<Endpoint>> lookupOverride(std::string_view host, std::uint16_t port) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  loadFromEnvironment(t);
  if (t.broken) return std::unexpected(*t.broken);
  for (auto const& e : t.entries) {
    if (e.port == port && util::iequalsAscii(e.host, host)) return std::optional{e.target};
  }
  return std::optional<Endpoint>{};
}

}  // namespace

std::optional<Endpoint> findResolveOverride(std::string_view host, std::uint16_t port) {
  auto found = lookupOverride(host, port);
  return found ? *found : std::nullopt;
}

namespace detail {

namespace {

// The system look-up cannot be interrupted, so it runs on a thread of its
// own that owns what it fills in: a caller whose deadline passes returns at
// once and leaves the thread to finish alone.
struct SystemLookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;             // guarded by mutex
  error_code result;                 // guarded by mutex
  std::vector<tcp::endpoint> found;  // guarded by mutex
};

Result<std::vector<tcp::endpoint>> resolveEndpoints(std::string const& host, std::uint16_t port,
                                                     Clock::time_point deadline) {
  auto forced = lookupOverride(host, port);
  if (!forced) return std::unexpected(forced.error());
  if (*forced) {
    error_code ec;
    auto address = asio::ip::make_address((*forced)->address, ec);
    if (ec) return std::unexpected("dns: " + ec.message());
    return std::vector{tcp::endpoint(address, (*forced)->port)};
  }
  if (Clock::now() >= deadline) return std::unexpected(Error(errors::timeout));

  auto lookup = std::make_shared<SystemLookup>();
  auto thread = platform::startThread("dns-lookup", [lookup, host, port] {
    asio::io_context own;
    tcp::resolver resolver(own);
    error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    std::vector<tcp::endpoint> found;
    if (!ec)
      for (auto const& entry : results) found.push_back(entry.endpoint());
    std::lock_guard lock(lookup->mutex);
    lookup->result = ec;
    lookup->found = std::move(found);
    lookup->finished = true;
    lookup->done.notify_all();
  });
  if (!thread) return std::unexpected("dns: " + thread.error());
  // The handle is dropped: the thread runs on by itself.
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
    return std::unexpected(Error(errors::timeout));
  if (lookup->result) return std::unexpected("dns: " + lookup->result.message());
  if (lookup->found.empty()) return std::unexpected(Error("dns: no address"));
  return std::move(lookup->found);
}

}  // namespace

Result<void> connectTcp(asio::io_context& ioc, beast::tcp_stream& stream, Target const& target,
                        Clock::time_point deadline) {
  auto endpoints = resolveEndpoints(target.host, target.port, deadline);
  if (!endpoints) return std::unexpected(endpoints.error());
  stream.expires_at(deadline);
  auto ec = runOne(ioc, [&](auto handler) { stream.async_connect(*endpoints, std::move(handler)); });
  if (ec) return std::unexpected(describe(ec, "connect"));
  error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  return {};
}

}  // namespace detail

Result<std::vector<Endpoint>> resolve(std::string_view host, std::uint16_t port, Millis timeout) {
  auto found = detail::resolveEndpoints(std::string(host), port, detail::Clock::now() + timeout);
  if (!found) return std::unexpected(found.error());
  std::vector<Endpoint> out;
  for (auto const& endpoint : *found) out.push_back({endpoint.address().to_string(), endpoint.port()});
  return out;
}

}  // namespace peldra::net
