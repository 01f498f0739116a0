// The JSON Lines conversation with the Codex app-server: the child process,
// the `eleven-plugin` thread that reads its output into a bounded channel, and
// one request at a time matched to its response by id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "eleven/codex.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "util/util.h"

namespace peldra::eleven::codex {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// At most this many lines wait between the reader thread and the caller; a
// full channel holds the reader (and so the app-server's output) back.
inline constexpr std::size_t lineChannelCapacity = 24;
// A longer line from the app-server ends the reader.
inline constexpr std::size_t maxLineBytes = 4 * 1024 * 1024;

// Lines from the reader thread to the one caller. All members under mutex_.
class LineChannel {
 public:
  // Reader side: waits while the channel is full; false once the owner stops it.
  bool push(std::string line);
  // Reader side: no more lines will come.
  void finish();
  // Owner side: wakes a reader waiting for room and a caller waiting for a
  // line; later pushes fail and later pops answer ELEVEN_CODEX.
  void stop();
  [[nodiscard]] bool stopped() const;
  // Waits until `deadline` or until the channel is stopped; false when stopped.
  [[nodiscard]] bool sleepUntil(Deadline deadline);

  // The next line by `deadline`: ELEVEN_TIMEOUT when it passes first,
  // ELEVEN_CODEX once the reader has ended and every line it read is taken,
  // or once the channel is stopped.
  [[nodiscard]] Result<std::string> pop(Deadline deadline);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool finished_ = false;
  bool stopped_ = false;
};

}  // namespace peldra::eleven::codex

namespace peldra::eleven {

// Calls are serialised by `calls`, taken by each operation of codex.cpp for
// its whole length; everything below it belongs to whoever holds it.
class CodexBridge {
 public:
  CodexBridge(platform::ChildProcess child, CodexSettings settings);
  // Ends the bridge: closes the app-server's input, ends the process, waits
  // for it and for the reader thread, then releases the handles.
  ~CodexBridge();
  // Ends the app-server now, even while a call runs on another thread (that
  // call then fails with ELEVEN_CODEX at its next step). The handles go with
  // the last holder of the bridge.
  void end();
  CodexBridge(CodexBridge const&) = delete;
  CodexBridge& operator=(CodexBridge const&) = delete;

  // Starts the `eleven-plugin` reader thread.
  [[nodiscard]] Result<void> startReader();

  // One JSON-RPC request; its `result` (null when the response had none).
  // Requests from the app-server met on the way are refused, notifications
  // and responses to other ids skipped.
  [[nodiscard]] Result<json::value> request(std::string_view method, json::object params, codex::Deadline deadline);
  // A notification without params.
  [[nodiscard]] Result<void> notify(std::string_view method, codex::Deadline deadline);
  // Waits `wait` between polls; false (at once) when the bridge is ended.
  [[nodiscard]] bool pause(codex::Clock::duration wait) { return channel_.sleepUntil(codex::Clock::now() + wait); }

  std::mutex calls;
  CodexSettings const settings;
  std::string threadId;  // set by connect

 private:
  [[nodiscard]] Result<void> send(std::string const& line, codex::Deadline deadline);

  std::mutex ending_;  // one end() at a time; never taken with `calls`
  platform::ChildProcess child_;
  codex::LineChannel channel_;
  platform::Thread reader_;
  std::uint64_t lastId_ = 0;
};

}  // namespace peldra::eleven
