#include <chrono>
#include <thread>

#include <boost/url.hpp>
#include <openssl/evp.h>

#include "net/net.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "update/source.h"
#include "update/update.h"
#include "update/verify.h"

namespace peldra::update {

namespace {

using namespace std::chrono_literals;

// The longest source URL the page may give.
constexpr std::size_t maxSourceUrlBytes = 2048;
// The installer is copied and hashed in pieces of at most this many bytes.
constexpr std::size_t copyChunkBytes = 65536;
// How long installUpdate's answer has to reach the page before the program ends.
constexpr auto endDelay = 250ms;

std::unexpected<Error> fail(status::Code code) { return std::unexpected(Error(code)); }

}  // namespace

Result<void> checkSourceUrl(std::string_view url) {
  if (url.size() > maxSourceUrlBytes) return fail(status::UPDATE_SOURCE);
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return fail(status::UPDATE_SOURCE);
  auto const& u = *parsed;
  if (u.scheme_id() != boost::urls::scheme::https || !u.has_authority() || u.host().empty() || u.has_userinfo() ||
      u.has_query() || u.has_fragment())
    return fail(status::UPDATE_SOURCE);
  if (!std::string_view(u.encoded_path()).ends_with("/latest.json")) return fail(status::UPDATE_SOURCE);
  return {};
}

Result<std::string> installerUrl(std::string_view source, std::string_view file) {
  auto base = boost::urls::parse_absolute_uri(source);
  auto ref = boost::urls::parse_relative_ref(file);
  if (!base || !ref) return fail(status::UPDATE_SOURCE);
  boost::urls::url out;
  if (auto r = boost::urls::resolve(*base, *ref, out); !r) return fail(status::UPDATE_SOURCE);
  return std::string(out.buffer());
}

net::HttpRequest updateRequest(std::string url, std::chrono::milliseconds limit, std::size_t maxBody) {
  net::HttpRequest req;
  req.url = std::move(url);
  req.headers = {{"Accept-Encoding", "identity"}, {"Cache-Control", "no-cache"}};
  req.timeout = limit;
  req.maxRedirects = 0;
  req.maxBodyBytes = maxBody;
  return req;
}

Result<net::HttpClient> updateClient() {
  net::HttpClientOptions o;
  o.userAgent = "PELDRA-Studio/" + std::string(programVersion());
  o.connectTimeout = 8s;
  o.readTimeout = 15s;
  o.timeout = 180s;
  o.maxRedirects = 0;
  o.httpsOnly = true;
  auto client = net::HttpClient::create(o);
  if (!client) return fail(status::UPDATE_NETWORK);
  return client;
}

namespace {

Result<std::string> fetchLatest(std::string const& url) {
  auto client = updateClient();
  if (!client) return std::unexpected(client.error());
  auto response = client->request(updateRequest(url, 15s, maxLatestBytes));
  if (!response) {
    if (response.error() == net::errors::tooLarge) return fail(status::UPDATE_INVALID);
    return fail(status::UPDATE_NETWORK);
  }
  if (response->status != 200) return fail(status::UPDATE_NETWORK);
  return std::move(response->body);
}

Result<std::string> readLatestFile(std::filesystem::path const& file) {
  auto opened = platform::openFile(file, platform::OpenFor::read);
  if (!opened) return fail(status::UPDATE_FAILED);
  auto text = opened->readAll(maxLatestBytes);
  if (!text) return fail(status::UPDATE_INVALID);
  return std::move(*text);
}

}  // namespace

Result<std::filesystem::path> updatesFolder() {
  auto local = platform::localDataDir();
  if (!local || !local->is_absolute()) return fail(status::UPDATE_FAILED);
  return *local / "PELDRA Studio" / "updates";
}

// ---- checkUpdate ---------------------------------------------------------------

Result<json::value> checkUpdate(platform::Shell& shell, UpdateState& state, json::value const& arg) {
  if (!arg.is_string()) return fail(status::UPDATE_SOURCE);
  std::string const source(util::trimUnicode(arg.get_string()));
  std::string bytes;
  bool const local = source.empty();
  std::string where = source;
  if (local) {
    platform::OpenDialog dialog;
    dialog.title = "PELDRA Studio · latest.json";
    dialog.filter = {"PELDRA", {"json"}};
    dialog.multiple = false;
    dialog.folder = platform::FolderKind::documents;
    auto picked = shell.openFilesDialog(dialog);
    if (!picked) return fail(status::UPDATE_FAILED);
    if (picked->empty()) return json::value(nullptr);
    where = picked->front().string();
    auto read = readLatestFile(picked->front());
    if (!read) return std::unexpected(read.error());
    bytes = std::move(*read);
  } else {
    if (auto ok = checkSourceUrl(source); !ok) return std::unexpected(ok.error());
    auto fetched = fetchLatest(source);
    if (!fetched) return std::unexpected(fetched.error());
    bytes = std::move(*fetched);
  }

  auto verified = verifyLatest(bytes, updateKey(state.testRun));
  if (!verified) return std::unexpected(verified.error());
  std::string id = util::newUuidString();
  {
    std::lock_guard lock(state.mutex);
    if (verified->newer)
      state.pending = PendingUpdate{id, std::move(bytes), where, local};
    else
      state.pending.reset();
  }
  Manifest const& m = verified->manifest;
  return json::value{
      {"available", verified->newer},
      {"current", std::string(programVersion())},
      {"id", id},
      {"notes", notesJson(m.notes)},
      {"size", m.size},
      {"version", m.version.str()},
  };
}

// ---- installUpdate -------------------------------------------------------------

namespace {

// Where the installer's bytes come from: the file beside the chosen
// latest.json, or the HTTPS body beside the source URL.
class InstallerSource {
 public:
  static Result<InstallerSource> open(PendingUpdate const& update, Manifest const& m) {
    InstallerSource s;
    if (update.local) {
      auto file = platform::openFile(std::filesystem::path(update.source).parent_path() / m.file,
                                     platform::OpenFor::read);
      if (!file) return fail(status::UPDATE_FAILED);
      s.file_ = std::move(*file);
      return s;
    }
    auto url = installerUrl(update.source, m.file);
    if (!url) return std::unexpected(url.error());
    auto client = updateClient();
    if (!client) return std::unexpected(client.error());
    // One byte past the size may arrive, so that a longer body shows.
    auto body = client->open(updateRequest(*url, 180s, m.size + 1));
    if (!body) return fail(body.error() == net::errors::tooLarge ? status::UPDATE_INVALID : status::UPDATE_NETWORK);
    if (body->response().status != 200) return fail(status::UPDATE_NETWORK);
    s.body_.emplace(std::move(*body));
    return s;
  }

  Result<std::size_t> read(std::span<char> buffer) {
    auto n = body_ ? body_->read(buffer) : file_.read(buffer);
    if (!n) return fail(status::UPDATE_INVALID);
    return *n;
  }

 private:
  InstallerSource() = default;
  platform::File file_;
  std::optional<net::HttpBodyStream> body_;
};

}  // namespace

Result<void> copyAndHash(std::function<Result<std::size_t>(std::span<char>)> const& read,
                         std::function<Result<void>(std::string_view)> const& write, Manifest const& m) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return fail(status::UPDATE_FAILED);
  std::vector<char> buffer(copyChunkBytes);
  std::uint64_t left = m.size;
  while (left > 0) {
    auto n = read(std::span(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()))));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail(status::UPDATE_INVALID);  // ended early
    EVP_DigestUpdate(sha.get(), buffer.data(), *n);
    if (auto w = write(std::string_view(buffer.data(), *n)); !w) return fail(status::UPDATE_FAILED);
    left -= *n;
  }
  char extra = 0;
  auto more = read(std::span(&extra, 1));
  if (!more || *more != 0) return fail(status::UPDATE_INVALID);
  util::Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(sha.get(), digest.data(), &size) != 1) return fail(status::UPDATE_FAILED);
  if (util::hexLower(digest) != m.sha256) return fail(status::UPDATE_INVALID);
  return {};
}

Result<json::value> installUpdate(UpdateState& state, json::value const& arg) {
  if (!arg.is_string()) return fail(status::UPDATE_INVALID);
  PendingUpdate update;
  {
    std::lock_guard lock(state.mutex);
    if (!state.pending || state.pending->id != std::string_view(arg.get_string())) return fail(status::UPDATE_STALE);
    update = std::move(*state.pending);
    state.pending.reset();
  }
  auto verified = verifyLatest(update.bytes, updateKey(state.testRun));
  if (!verified) return std::unexpected(verified.error());
  if (!verified->newer) return fail(status::UPDATE_STALE);
  Manifest const& m = verified->manifest;

  auto source = InstallerSource::open(update, m);
  if (!source) return std::unexpected(source.error());

  auto parent = updatesFolder();
  if (!parent) return std::unexpected(parent.error());
  std::error_code ec;
  std::filesystem::create_directories(*parent, ec);
  if (ec) return fail(status::UPDATE_FAILED);
  std::filesystem::path const folder = *parent / update.id;
  // The id's folder must be new: nothing from an earlier try is reused.
  if (!std::filesystem::create_directory(folder, ec) || ec) return fail(status::UPDATE_FAILED);

  auto installer = platform::openFile(folder / m.file, platform::OpenFor::createNew);
  if (!installer) return fail(status::UPDATE_FAILED);
  auto toFile = [&](std::string_view piece) -> Result<void> {
    if (auto w = installer->writeAll(piece); !w) return std::unexpected(w.error());
    return {};
  };
  if (auto r = copyAndHash([&](std::span<char> b) { return source->read(b); }, toFile, m); !r)
    return std::unexpected(r.error());
  if (!installer->sync() || !platform::makeExecutable(*installer) || !installer->close())
    return fail(status::UPDATE_FAILED);

  auto latest = platform::openFile(folder / "latest.json", platform::OpenFor::createNew);
  if (!latest || !latest->writeAll(update.bytes) || !latest->sync() || !latest->close())
    return fail(status::UPDATE_FAILED);

  if (state.program.empty()) return fail(status::UPDATE_FAILED);
  std::vector<std::string> extraEnv;
  if (state.testRun) extraEnv.push_back(std::string(applyFromTestProfileVariable) + "=1");
  if (auto started = platform::spawnDetached({state.program.string(), "--apply-update", update.id,
                                              std::to_string(platform::currentProcessId())},
                                             extraEnv);
      !started)
    return fail(status::UPDATE_FAILED);

  auto end = state.endApplication;
  auto delayed = platform::startThread("delayed-exit", [end] {
    std::this_thread::sleep_for(endDelay);
    if (end) end();
  });
  if (!delayed) return fail(status::UPDATE_FAILED);
  return json::value(true);
}

}  // namespace peldra::update
