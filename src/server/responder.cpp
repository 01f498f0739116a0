// File and buffer replies: content type by extension, cache and security
// headers, and a single byte range, which the pages' media players use to seek.

#include <algorithm>
#include <array>
#include <unordered_map>

#include "net/net.h"
#include "server/connection.h"
#include "server/range.h"

namespace peldra::server {

namespace {

// Small files are read behind the head and leave in one write; larger ones
// are sent from the file after the head.
constexpr std::uint64_t inlineFileBytes = 16384;

std::string buildCsp(Role role) {
  std::string img = "img-src 'self' data:";
  if (role == Role::studio) img += " blob:";
  for (auto cdn : net::hosts::tiktokImageCdns) img.append(" https://*.").append(cdn);
  std::array<std::string, 8> parts{"default-src 'self'", img, "", "style-src 'self' 'unsafe-inline'",
                                   "frame-ancestors 'none'", "base-uri 'none'", "object-src 'none'",
                                   "form-action 'none'"};
  if (role == Role::studio) parts[2] = "connect-src 'self' ws://127.0.0.1:4455";
  std::string out;
  for (auto const& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ';';
    out += p;
  }
  return out;
}

// Content-Type to Content-Security-Policy, each line ending in CRLF.
void appendContentHeaders(std::string& head, std::string_view rest, Role role, bool giftImage) {
  head.append("Content-Type: ").append(contentTypeFor(rest)).append("\r\n");
  head.append(giftImage ? "Cache-Control: private,max-age=86400\r\n" : "Cache-Control: no-store\r\n");
  head.append("Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nAccept-Ranges: bytes\r\n");
  head.append("Content-Security-Policy: ").append(contentSecurityPolicy(role)).append("\r\n");
}

void appendContentRange(std::string& head, ByteRange r, std::uint64_t size) {
  head.append("Content-Range: bytes ")
      .append(std::to_string(r.start))
      .append("-")
      .append(std::to_string(r.end))
      .append("/")
      .append(std::to_string(size))
      .append("\r\n");
}

// The head of a file or buffer reply up to (not including) Content-Length.
// Nullopt when the range cannot be met: the caller has answered 416 then.
std::optional<std::string> startContentReply(Exchange& ex, std::uint64_t size, std::string_view rest, Role role,
                                             bool giftImage, ByteRange& out) {
  auto answer = parseRange(ex.header("Range"), size);
  if (answer.kind == RangeKind::unsatisfiable) {
    ex.replyNull(416);
    return std::nullopt;
  }
  Connection& c = ex.connection();
  bool partial = answer.kind == RangeKind::partial;
  std::string head = c.startReply(partial ? 206 : 200);
  appendContentHeaders(head, rest, role, giftImage);
  if (partial) {
    out = answer.range;
    appendContentRange(head, out, size);
  } else {
    out = {0, size - 1};
  }
  return head;
}

// ---- Fixed UI files, kept between requests --------------------------------------------
//
// The UI folder is taken anew for each request and its files may be replaced
// while the program runs (a developer's rebuild), so each request checks the
// name with one stat(2): the same file, size and change time serve the kept
// descriptor, bytes and headers; anything else loads the entry again.
// Files up to this size are kept in memory and leave with their head in one
// write; larger ones stay open and are sent from the file. sendfile(2) hands
// the socket the page cache's pages where a write copies them: measured on
// loopback, a 64 KiB file goes 10-15 % faster from the file, a 32 KiB one the same.
constexpr std::uint64_t keptBytes = 32 * 1024;

struct UiEntry {
  platform::FileStamp stamp;
  std::shared_ptr<platform::File const> file;
  std::string bytes;                  // the whole file when at most keptBytes
  std::array<std::string, 2> whole;   // per role: the 200 head up to Content-Length included
};

class UiCache {
 public:
  static UiCache& instance() {
    static UiCache c;
    return c;
  }

  std::shared_ptr<UiEntry const> get(fs::path const& path, std::string_view rest) {
    std::string const& key = path.native();
    auto stamp = platform::stampOf(path);
    // Only regular files with content: a folder in a listed name's place is not one.
    if (!stamp || !stamp->regular || stamp->size == 0) return drop(key);
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end() && it->second->stamp == *stamp) return it->second;
    }
    auto entry = load(path, rest, *stamp);
    if (!entry) return drop(key);
    std::lock_guard lock(mutex_);
    entries_[key] = entry;
    return entry;
  }

 private:
  std::shared_ptr<UiEntry const> drop(std::string const& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
    return nullptr;
  }

  // `stamp` was taken before opening: a file replaced in between is loaded again next time.
  static std::shared_ptr<UiEntry const> load(fs::path const& path, std::string_view rest, platform::FileStamp stamp) {
    auto opened = platform::openFile(path, platform::OpenFor::read);
    if (!opened) return nullptr;
    auto info = opened->info();
    if (!info || !info->regular || info->size == 0) return nullptr;
    auto e = std::make_shared<UiEntry>();
    e->stamp = stamp;
    e->stamp.size = info->size;
    if (info->size <= keptBytes) {
      e->bytes.resize(static_cast<std::size_t>(info->size));
      std::uint64_t got = 0;
      while (got < info->size) {
        auto n = opened->readAt(std::span<char>(e->bytes.data() + got, e->bytes.size() - got), got);
        if (!n || *n == 0) return nullptr;
        got += *n;
      }
    }
    e->file = std::make_shared<platform::File const>(std::move(*opened));
    for (Role role : {Role::studio, Role::overlay}) {
      auto& h = e->whole[role == Role::studio ? 0 : 1];
      appendStatusLine(h, 200);
      appendContentHeaders(h, rest, role, false);
      h.append("Content-Length: ").append(std::to_string(e->stamp.size)).append("\r\n");
    }
    return e;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<UiEntry const>> entries_;
};

// A file reply on the loop for `size` bytes of `file` (or of `bytes` when given).
void loopReplyContent(LoopExchange& lx, std::shared_ptr<platform::File const> file, std::shared_ptr<void const> keep,
                      std::string_view bytes, std::uint64_t size, std::string_view rest, Role role) {
  auto answer = parseRange(lx.header("Range"), size);
  if (answer.kind == RangeKind::unsatisfiable) return lx.replyNull(416);
  bool const partial = answer.kind == RangeKind::partial;
  ByteRange const range = partial ? answer.range : ByteRange{0, size - 1};
  std::uint64_t const length = range.end - range.start + 1;
  std::string head;
  head.reserve(512);
  appendStatusLine(head, partial ? 206 : 200);
  appendContentHeaders(head, rest, role, false);
  if (partial) appendContentRange(head, range, size);
  appendHeadEnd(head, length, lx.keepAlive(), lx.version());
  if (lx.isHead()) return lx.send(std::move(head));
  if (!bytes.empty()) return lx.send(std::move(head), bytes.substr(range.start, length), std::move(keep));
  lx.sendFile(std::move(head), std::move(file), range.start, length);
}

}  // namespace

RangeAnswer parseRange(std::optional<std::string_view> header, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (!header || !header->starts_with(unit)) return {};
  auto spec = header->substr(unit.size());
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  auto a = util::parseUnsigned(spec.substr(0, dash));
  auto b = util::parseUnsigned(spec.substr(dash + 1));
  constexpr RangeAnswer unsatisfiable{RangeKind::unsatisfiable, {}};
  // An empty body has no last byte; unsigned arithmetic throughout, so that
  // no size or position can overflow.
  if (size == 0) return unsatisfiable;
  std::uint64_t const last = size - 1;
  if (a) {
    if (*a > last || (b && *b < *a)) return unsatisfiable;
    return {RangeKind::partial, {*a, b ? std::min(*b, last) : last}};
  }
  // The last n bytes.
  std::uint64_t const n = b.value_or(0);
  if (n == 0) return unsatisfiable;
  return {RangeKind::partial, {n >= size ? 0 : size - n, last}};
}


std::string_view contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},
      {"ogg", "audio/ogg"},
  }};
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto ext = path.substr(dot + 1);
  for (auto const& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::string contentSecurityPolicy(Role role) {
  static std::string const studio = buildCsp(Role::studio);
  static std::string const overlay = buildCsp(Role::overlay);
  return role == Role::studio ? studio : overlay;
}

void replyOpenFile(Exchange& ex, platform::File const& file, std::uint64_t size, std::string_view rest, Role role, bool giftImage) {
  ByteRange range;
  auto head = startContentReply(ex, size, rest, role, giftImage, range);
  if (!head) return;
  Connection& c = ex.connection();
  std::uint64_t length = range.end - range.start + 1;
  c.endHead(*head, length);
  if (ex.isHead()) {
    (void)c.write(*head);
    return;
  }
  if (length <= inlineFileBytes) {
    auto at = head->size();
    head->resize(at + length);
    std::uint64_t got = 0;
    while (got < length) {
      auto n = file.readAt(
          std::span<char>(head->data() + at + got, static_cast<std::size_t>(length - got)), range.start + got);
      if (!n || *n == 0) break;
      got += *n;
    }
    // A file that shrank since it was measured cannot keep the promised
    // length; send what there is and let the connection close.
    if (got < length) {
      head->resize(at + got);
      (void)c.write(*head);
      c.markBroken();
      return;
    }
    (void)c.write(*head);
    return;
  }
  if (!c.write(*head, true)) return;
  (void)c.sendFile(file, range.start, length);
}

void replyFile(Exchange& ex, fs::path const& file, std::string_view rest, Role role, bool giftImage) {
  // A link put into media/ could point anywhere on the disk: media files are
  // opened only as themselves.
  bool const media = rest.starts_with("media/");
  auto opened = platform::openFile(file, media ? platform::OpenFor::readNoFollow : platform::OpenFor::read);
  if (!opened) {
    ex.replyNull(404);
    return;
  }
  // Only regular files with content: a folder opens too, but cannot be sent.
  auto info = opened->info();
  if (!info || !info->regular || info->size == 0) {
    ex.replyNull(404);
    return;
  }
  replyOpenFile(ex, *opened, info->size, rest, role, giftImage);
}

void loopReplyFile(LoopExchange& lx, fs::path const& file, std::string_view rest, Role role, bool noFollow) {
  auto opened = platform::openFile(file, noFollow ? platform::OpenFor::readNoFollow : platform::OpenFor::read);
  if (!opened) return lx.replyNull(404);
  auto info = opened->info();
  if (!info || !info->regular || info->size == 0) return lx.replyNull(404);
  // Small files are read behind the head, as on a handler thread.
  if (info->size <= inlineFileBytes) {
    auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(info->size), '\0');
    std::uint64_t got = 0;
    while (got < info->size) {
      auto n = opened->readAt(std::span<char>(bytes->data() + got, bytes->size() - got), got);
      if (!n || *n == 0) break;
      got += *n;
    }
    if (got == info->size) {
      std::string_view view(*bytes);
      return loopReplyContent(lx, nullptr, std::move(bytes), view, info->size, rest, role);
    }
  }
  loopReplyContent(lx, std::make_shared<platform::File const>(std::move(*opened)), nullptr, {}, info->size, rest, role);
}

void loopReplyUiFile(LoopExchange& lx, fs::path const& file, std::string_view rest, Role role) {
  auto e = UiCache::instance().get(file, rest);
  if (!e) return lx.replyNull(404);
  // The common case, a whole file to a kept-alive HTTP/1.1 client, from the kept head.
  if (!lx.header("Range") && !lx.isHead()) {
    std::string head = e->whole[role == Role::studio ? 0 : 1];
    bool const keep = lx.keepAlive();
    head.append(!keep ? "Connection: close\r\n\r\n" : lx.version() < 11 ? "Connection: keep-alive\r\n\r\n" : "\r\n");
    if (!e->bytes.empty()) return lx.send(std::move(head), e->bytes, e);
    return lx.sendFile(std::move(head), e->file, 0, e->stamp.size);
  }
  std::string_view bytes = e->bytes;
  loopReplyContent(lx, e->file, e, bytes, e->stamp.size, rest, role);
}

void replyBuffer(Exchange& ex, std::string_view bytes, std::string_view rest, Role role) {
  ByteRange range;
  auto head = startContentReply(ex, bytes.size(), rest, role, false, range);
  if (!head) return;
  Connection& c = ex.connection();
  std::uint64_t length = bytes.empty() ? 0 : range.end - range.start + 1;
  c.endHead(*head, length);
  if (ex.isHead() || length == 0) {
    (void)c.write(*head);
    return;
  }
  std::array<boost::asio::const_buffer, 2> parts{
      boost::asio::buffer(*head), boost::asio::buffer(bytes.data() + range.start, static_cast<std::size_t>(length))};
  (void)c.write(parts);
}

}  // namespace peldra::server
