#include "eleven/codex_rpc.h"

#include <algorithm>
#include <utility>

#include "util/status.h"

namespace peldra::eleven {

namespace codex {

bool LineChannel::push(std::string line) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || lines_.size() < lineChannelCapacity; });
  if (stopped_) return false;
  lines_.push_back(std::move(line));
  changed_.notify_all();
  return true;
}

void LineChannel::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void LineChannel::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

bool LineChannel::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool LineChannel::sleepUntil(Deadline deadline) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_until(lock, deadline, [&] { return stopped_; });
}

Result<std::string> LineChannel::pop(Deadline deadline) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [&] { return stopped_ || !lines_.empty() || finished_; }))
    return std::unexpected(Error(status::ELEVEN_TIMEOUT));
  if (stopped_ || lines_.empty()) return std::unexpected(Error(status::ELEVEN_CODEX));
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  changed_.notify_all();
  return line;
}

}  // namespace codex

namespace {

using codex::Clock;
using codex::Deadline;

// How long the reader waits for output before it looks whether the bridge is
// ending: the app-server's own children may hold its output open after it died.
constexpr std::chrono::milliseconds readerSlice{250};

constexpr std::int64_t methodNotFound = -32601;
constexpr std::string_view noInteractiveRequests = "No interactive requests";

std::chrono::milliseconds leftUntil(Deadline deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

bool present(json::value const* v) { return v != nullptr && !v->is_null(); }

}  // namespace

CodexBridge::CodexBridge(platform::ChildProcess child, CodexSettings settings)
    : settings(std::move(settings)), child_(std::move(child)) {}

CodexBridge::~CodexBridge() {
  channel_.stop();
  child_.closeStdin();
  child_.kill();  // ends and reaps it: its output then reaches its end
  if (reader_.joinable()) reader_.join();
}

void CodexBridge::end() {
  std::lock_guard lock(ending_);
  channel_.stop();  // a call waiting for a line or between polls gives up
  // The input stays open here: a call may be writing to it. Once the process
  // is gone, such a write fails instead.
  child_.kill();
}

Result<void> CodexBridge::startReader() {
  auto thread = platform::startThread("eleven-plugin", [this] {
    // Only this thread reads the child's output; the owner joins it before
    // the child is released.
    while (!channel_.stopped()) {
      auto line = child_.readLine(readerSlice, codex::maxLineBytes);
      if (!line) {
        if (line.error() == platform::ChildProcess::timedOut) continue;
        break;  // too long, or a read error
      }
      if (!*line || !channel_.push(std::move(**line))) break;
    }
    channel_.finish();
  });
  if (!thread) return std::unexpected(Error(status::ELEVEN_CODEX));
  reader_ = std::move(*thread);
  return {};
}

Result<void> CodexBridge::send(std::string const& line, Deadline deadline) {
  if (!child_.writeLine(line, leftUntil(deadline))) return std::unexpected(Error(status::ELEVEN_CODEX));
  return {};
}

Result<void> CodexBridge::notify(std::string_view method, Deadline deadline) {
  return send(util::toJson(json::object{{"method", method}}), deadline);
}

Result<json::value> CodexBridge::request(std::string_view method, json::object params, Deadline deadline) {
  if (Clock::now() >= deadline) return std::unexpected(Error(status::ELEVEN_TIMEOUT));
  std::uint64_t const id = ++lastId_;
  if (auto sent = send(util::toJson(json::object{{"id", id}, {"method", method}, {"params", std::move(params)}}),
                       deadline);
      !sent)
    return std::unexpected(sent.error());
  for (;;) {
    // Lines that keep coming must not carry the wait past its deadline.
    if (Clock::now() >= deadline) return std::unexpected(Error(status::ELEVEN_TIMEOUT));
    auto line = channel_.pop(deadline);
    if (!line) return std::unexpected(line.error());
    auto message = util::parseJson(*line);
    if (!message || !message->is_object()) continue;
    auto const& o = message->get_object();
    auto const* theirId = o.if_contains("id");
    if (present(o.if_contains("method")) && present(theirId)) {
      // The app-server asks something (an approval, say): nobody is there to answer.
      json::object refusal{{"id", *theirId},
                           {"error", json::object{{"code", methodNotFound}, {"message", noInteractiveRequests}}}};
      if (auto sent = send(util::toJson(refusal), deadline); !sent) return std::unexpected(sent.error());
      continue;
    }
    if (theirId == nullptr || util::asUnsigned(*theirId) != id) continue;
    if (present(o.if_contains("error"))) return std::unexpected(Error(status::ELEVEN_CODEX));
    auto const* result = o.if_contains("result");
    return result ? *result : json::value(nullptr);
  }
}

}  // namespace peldra::eleven
