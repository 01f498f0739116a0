// The commands that talk to ComfyUI: `comfyCheck` and `generate` (object_info,
// prompt), and `output` (history, view, and the save into the media folder).
#include <algorithm>
#include <limits>
#include <vector>

#include <boost/json.hpp>
#include <boost/url/url.hpp>

#include "comfy/comfy.h"
#include "net/net.h"
#include "platform/files.h"
#include "util/fields.h"
#include "util/status.h"

namespace peldra::comfy {

namespace {



Error fail(status::Code code) { return Error(code); }

// Plain HTTP to the fixed address, no redirects. Bodies are bounded by the
// readers below, which tell an oversized answer from a broken one.
Result<net::HttpBodyStream> openComfy(net::HttpRequest request, net::Millis limit, net::Millis connectLimit) {
  net::HttpClientOptions options;
  options.timeout = limit;
  options.connectTimeout = connectLimit;
  options.maxRedirects = 0;
  options.maxBodyBytes = std::numeric_limits<std::size_t>::max();
  auto client = net::HttpClient::create(options);
  if (!client) return std::unexpected(fail(status::COMFY_OFFLINE));
  request.timeout = limit;
  request.maxRedirects = 0;
  auto stream = client->open(request);
  if (!stream) return std::unexpected(fail(status::COMFY_OFFLINE));
  return stream;
}

// A JSON answer: 200, at most 8 MiB, valid JSON.
Result<json::value> fetchJson(net::HttpRequest request, net::Millis limit, net::Millis connectLimit,
                              status::Code refused) {
  auto stream = openComfy(std::move(request), limit, connectLimit);
  if (!stream) return std::unexpected(stream.error());
  if (stream->response().status != 200) return std::unexpected(fail(refused));
  std::string body;
  std::vector<char> piece(limits::copyPieceBytes);
  for (;;) {
    auto n = stream->read(piece);
    if (!n) return std::unexpected(fail(status::COMFY_FAILED));
    if (*n == 0) break;
    if (body.size() + *n > limits::answerBytes) return std::unexpected(fail(status::COMFY_LIMIT));
    body.append(piece.data(), *n);
  }
  auto parsed = util::parseJson(body);
  if (!parsed) return std::unexpected(fail(status::COMFY_FAILED));
  return std::move(*parsed);
}

std::string comfyUrl(std::string_view path) { return std::string(net::hosts::comfyUi) + std::string(path); }

// Preparation and installation check, shared by both commands.
struct Checked {
  PreparedWorkflow workflow;
  WorkflowCheck check;
};

Result<Checked> prepareAndCheck(json::object const* payload, std::string_view prompt, Deadlines const& d) {
  auto prepared = prepareWorkflow(payload ? payload->if_contains("workflow") : nullptr, prompt);
  if (!prepared) return std::unexpected(prepared.error());
  net::HttpRequest request;
  request.url = comfyUrl("/object_info");
  auto info = fetchJson(std::move(request), d.objectInfo, d.connect, status::COMFY_WORKFLOW);
  if (!info) return std::unexpected(info.error());
  if (!info->is_object()) return std::unexpected(fail(status::COMFY_WORKFLOW));
  auto check = checkInstallation(prepared->nodes, info->get_object());
  return Checked{std::move(*prepared), check};
}

// The spending consent `generate` needs before it does anything.
bool consentGiven(json::object const* p) {
  if (!p) return false;
  auto const price = util::unsignedField(*p, "priceCents");
  auto const budget = util::unsignedField(*p, "budgetCents");
  auto const* external = p->if_contains("external");
  auto const* consent = p->if_contains("consent");
  if (!price || !budget || !external || !external->is_bool() || !consent || !consent->is_bool()) return false;
  if (!consent->get_bool() || *budget > limits::budgetCents || *budget < *price) return false;
  if (!external->get_bool()) return *price == 0;
  return util::flagField(*p, "externalConsent");
}

}  // namespace

Result<json::value> comfyCheck(json::value const& arg, Deadlines const& deadlines) {
  auto checked = prepareAndCheck(arg.if_object(), placeholder, deadlines);
  if (!checked) return std::unexpected(checked.error());
  return checked->check.toJson();
}

Result<json::value> generate(json::value const& arg, Deadlines const& deadlines) {
  auto const* p = arg.if_object();
  if (!consentGiven(p)) return std::unexpected(fail(status::COMFY_CONSENT));
  // A missing workflow is reported before a bad prompt, as comfyCheck does.
  if (!p->contains("workflow")) return std::unexpected(fail(status::COMFY_WORKFLOW));
  auto prompt = util::stringField(*p, "prompt");
  if (!prompt) return std::unexpected(fail(status::COMFY_PROMPT));
  auto checked = prepareAndCheck(p, *prompt, deadlines);
  if (!checked) return std::unexpected(checked.error());
  if (checked->check.missing != 0 || checked->check.unavailable != 0)
    return std::unexpected(fail(status::COMFY_WORKFLOW));
  // Paid nodes need both answers of the page, whatever price it quoted.
  if (checked->check.external != 0 && !(util::flagField(*p, "external") && util::flagField(*p, "externalConsent")))
    return std::unexpected(fail(status::COMFY_CONSENT));

  net::HttpRequest request;
  request.method = "POST";
  request.url = comfyUrl("/prompt");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = R"({"prompt":)" + checked->workflow.json + "}";
  auto answer = fetchJson(std::move(request), deadlines.prompt, deadlines.connect, status::COMFY_WORKFLOW);
  if (!answer) return std::unexpected(answer.error());
  auto const* reply = answer->if_object();
  if (auto const* error = reply ? reply->if_contains("error") : nullptr; error && !error->is_null())
    return std::unexpected(fail(status::COMFY_WORKFLOW));
  auto const id = reply ? util::stringField(*reply, "prompt_id") : std::nullopt;
  if (!id || !isPromptId(*id)) return std::unexpected(fail(status::COMFY_FAILED));
  return json::value(*id);
}

namespace {

// Removes the file unless it was kept: every failure after creation leaves
// nothing behind.
class PartialFile {
 public:
  explicit PartialFile(fs::path path) : path_(std::move(path)) {}
  ~PartialFile() {
    if (kept_) return;
    (void)file.close();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  PartialFile(PartialFile const&) = delete;
  PartialFile& operator=(PartialFile const&) = delete;
  void keep() { kept_ = true; }

  platform::File file;

 private:
  fs::path path_;
  bool kept_ = false;
};

Result<std::size_t> readSome(net::HttpBodyStream& body, std::span<char> into) {
  auto n = body.read(into);
  if (!n) return std::unexpected(fail(status::COMFY_VIDEO));
  return *n;
}

Result<json::value> download(VideoRecord const& video, std::string_view promptId, fs::path const& mediaDir,
                             std::uint64_t videoLimit, Deadlines const& d) {
  boost::urls::url url(comfyUrl("/view"));
  url.params().append({"filename", video.filename});
  url.params().append({"subfolder", video.subfolder});
  url.params().append({"type", "output"});
  net::HttpRequest request;
  request.url = std::string(url.buffer());
  request.headers.push_back({"Accept-Encoding", "identity"});
  auto body = openComfy(std::move(request), d.view, d.connect);
  if (!body) return std::unexpected(body.error());
  if (body->response().status != 200) return std::unexpected(fail(status::COMFY_VIDEO));
  std::optional<std::uint64_t> announced;
  if (auto length = body->response().header("Content-Length")) announced = util::parseUnsigned(*length);
  if (announced && *announced > videoLimit) return std::unexpected(fail(status::COMFY_LIMIT));

  std::string const name = "ComfyUI-" + std::string(promptId.substr(0, 12)) + "." + video.ext;
  std::string const id = util::newUuidString() + "." + video.ext;
  auto opened = platform::openFile(mediaDir / id, platform::OpenFor::createNew);
  if (!opened) return std::unexpected(fail(status::COMFY_SAVE));
  PartialFile target(mediaDir / id);
  target.file = std::move(*opened);

  std::vector<char> piece(limits::copyPieceBytes);
  std::size_t head = 0;
  while (head < limits::sniffBytes) {
    auto n = readSome(*body, std::span(piece).subspan(head, limits::sniffBytes - head));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    head += *n;
  }
  if (!looksLikeContainer(std::string_view(piece.data(), head), video.ext))
    return std::unexpected(fail(status::COMFY_VIDEO));
  if (!target.file.writeAll(std::string_view(piece.data(), head))) return std::unexpected(fail(status::COMFY_SAVE));

  std::uint64_t total = head;
  for (;;) {
    auto n = readSome(*body, piece);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    total += *n;
    if (total > videoLimit) return std::unexpected(fail(status::COMFY_LIMIT));
    if (!target.file.writeAll(std::string_view(piece.data(), *n))) return std::unexpected(fail(status::COMFY_SAVE));
  }
  if (announced && *announced != total) return std::unexpected(fail(status::COMFY_VIDEO));
  if (!target.file.sync() || !target.file.close()) return std::unexpected(fail(status::COMFY_SAVE));
  target.keep();
  return json::object{{"id", id}, {"kind", "video"}, {"name", name}, {"size", total}};
}

}  // namespace

Result<json::value> output(json::value const& arg, fs::path const& mediaDir, std::uint64_t videoLimit,
                           Deadlines const& deadlines) {
  if (!arg.is_string() || !isPromptId(arg.get_string())) return std::unexpected(fail(status::COMFY_FAILED));
  std::string_view const promptId = arg.get_string();
  net::HttpRequest request;
  request.url = comfyUrl("/history/" + std::string(promptId));
  auto history = fetchJson(std::move(request), deadlines.history, deadlines.connect, status::COMFY_FAILED);
  if (!history) return std::unexpected(history.error());
  auto video = readHistory(*history, promptId);
  if (!video) return std::unexpected(video.error());
  if (!*video) return json::value(nullptr);
  return download(**video, promptId, mediaDir, videoLimit, deadlines);
}

}  // namespace peldra::comfy
