#include "session_sim.h"

#include <unistd.h>

#include <boost/json/parse.hpp>

namespace peldra::live::test {

namespace {

std::string textOf(json::object const& o, std::string_view key) {
  auto const* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

LiveSim::LiveSim(std::string scenario, std::vector<std::string> extra) {
  std::vector<std::string> argv = {LIVE_SIM_PYTHON, LIVE_SIM_SCRIPT, "--scenario", std::move(scenario),
                                   "--exit-on-stdin-eof"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto child = platform::spawnPiped(argv);
  if (!child) {
    why_ = "spawn: " + child.error();
    return;
  }
  child_.emplace(std::move(*child));
  reader_ = std::thread([this] { readOutput(); });

  std::unique_lock lock(mutex_);
  // Making a CA and generating the schema takes well under a second; a loaded
  // machine gets more room.
  changed_.wait_for(lock, 30s, [&] { return !first_ || ended_; });
  if (first_) why_ = ended_ ? "the simulator ended before it was ready" : "the simulator did not get ready";
}

LiveSim::~LiveSim() {
  if (child_) {
    child_->closeStdin();
    if (!child_->wait(5000)) child_->kill();
  }
  if (reader_.joinable()) reader_.join();
}

void LiveSim::readOutput() {
  while (true) {
    auto next = child_->readLine(platform::ChildProcess::noLimit);
    if (!next || !*next) break;
    {
      std::string const line = std::move(**next);
      boost::system::error_code ec;
      json::value v = json::parse(line, ec);
      if (ec || !v.is_object()) continue;
      std::lock_guard lock(mutex_);
      if (first_) {
        auto const& o = v.get_object();
        ready_ = o.contains("ready");
        ca_ = textOf(o, "ca");
        resolve_ = textOf(o, "resolve");
        user_ = textOf(o, "user");
        roomId_ = textOf(o, "roomId");
        if (!ready_) why_ = "unexpected first line: " + line;
        first_ = false;
      } else {
        lines_.push_back(std::move(v.get_object()));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::vector<json::object> LiveSim::seen(std::string_view event) const {
  std::lock_guard lock(mutex_);
  if (event.empty()) return lines_;
  std::vector<json::object> out;
  for (auto const& o : lines_)
    if (textOf(o, "event") == event) out.push_back(o);
  return out;
}

bool LiveSim::waitUntil(std::function<bool(std::vector<json::object> const&)> const& done,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(lines_); });
}

bool LiveSim::waitFor(std::string_view event, std::size_t count, std::chrono::milliseconds timeout) const {
  return waitUntil(
      [&](std::vector<json::object> const& lines) {
        std::size_t n = 0;
        for (auto const& o : lines) n += textOf(o, "event") == event;
        return n >= count;
      },
      timeout);
}

}  // namespace peldra::live::test
