// Threads: the one way the program starts one. Every thread has a name (shown
// by the system's tools), and a start the system refuses is an error value,
// never an exception or the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace peldra::platform {

struct ThreadOptions {
  std::size_t stackBytes = 0;  // 0: the system's default
};

// A started thread. Dropping the handle lets the thread run on by itself
// (detached); join() waits for it instead.
class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(Thread&& o) noexcept;
  Thread& operator=(Thread&& o) noexcept;
  Thread(Thread const&) = delete;
  Thread& operator=(Thread const&) = delete;

  [[nodiscard]] bool joinable() const { return started_; }
  void join();

 private:
  friend std::expected<Thread, std::string> startThread(std::string_view, std::function<void()>, ThreadOptions);
  unsigned long id_ = 0;
  bool started_ = false;
};

// Runs `body` on a new thread named `name` (lower case with hyphens, at most
// 15 bytes are kept). Threads started here never receive the broken-pipe
// signal (see ignoreBrokenPipes).
[[nodiscard]] std::expected<Thread, std::string> startThread(std::string_view name, std::function<void()> body,
                                                             ThreadOptions options = {});

// The process-wide signal policy: a write to a peer or child that has gone
// fails with an error instead of ending the process. Called once at start-up;
// children started by this module get the default behaviour back.
void ignoreBrokenPipes();

// Raises the process's open-file soft limit to its hard limit (each idle
// connection holds a descriptor, and the soft default is 1024): the limit
// now in force, or the system's error text. Called once at start-up.
[[nodiscard]] std::expected<std::uint64_t, std::string> raiseOpenFileLimit();

}  // namespace peldra::platform
