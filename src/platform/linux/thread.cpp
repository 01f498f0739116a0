#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <memory>
#include <utility>

#include "platform/errors.h"
#include "platform/thread.h"

namespace peldra::platform {

namespace {

// The name a thread gets: Linux keeps 15 bytes.
constexpr std::size_t maxNameBytes = 15;

// Writes to a peer that has gone raise SIGPIPE; with it blocked it stays
// pending on the thread and dies with it, while the write fails with EPIPE.
sigset_t threadSignalMask() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  sigaddset(&mask, SIGPIPE);
  return mask;
}

struct Start {
  std::string name;
  std::function<void()> body;
};

void* trampoline(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  pthread_setname_np(pthread_self(), start->name.c_str());
  auto body = std::move(start->body);
  start.reset();
  body();
  return nullptr;
}

}  // namespace

std::expected<Thread, std::string> startThread(std::string_view name, std::function<void()> body,
                                               ThreadOptions options) {
  static sigset_t const mask = threadSignalMask();
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(errorText(rc));
  if (options.stackBytes > 0) pthread_attr_setstacksize(&attr, options.stackBytes);
  pthread_attr_setsigmask_np(&attr, &mask);
  auto* start = new Start{std::string(name.substr(0, maxNameBytes)), std::move(body)};
  pthread_t id;
  int rc = pthread_create(&id, &attr, trampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(errorText(rc));
  }
  Thread t;
  t.id_ = id;
  t.started_ = true;
  return t;
}

Thread::~Thread() {
  if (started_) pthread_detach(static_cast<pthread_t>(id_));
}

Thread::Thread(Thread&& o) noexcept : id_(o.id_), started_(std::exchange(o.started_, false)) {}

Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    if (started_) pthread_detach(static_cast<pthread_t>(id_));
    id_ = o.id_;
    started_ = std::exchange(o.started_, false);
  }
  return *this;
}

void Thread::join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(id_), nullptr);
  started_ = false;
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

std::expected<std::uint64_t, std::string> raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(lastErrorText());
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit const raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(lastErrorText());
    limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace peldra::platform
