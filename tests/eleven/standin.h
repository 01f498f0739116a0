// A stand-in for the ElevenLabs API: HTTPS on loopback with a certificate for
// the real host name, one thread per connection, each request answered by a
// script that writes its reply piece by piece (so it can stream slowly, stall
// or stop half-way) and may wait for the test to let it go on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tls_fixture.h"

namespace peldra::eleven::test {

using peldra::test::HeaderList;
using peldra::test::SeenRequest;
using peldra::test::TestCa;

class ElevenStandIn;

// One reply being written. Calls after the peer has gone report false.
class ReplyWriter {
 public:
  virtual ~ReplyWriter() = default;
  // A whole reply with a Content-Length.
  virtual bool send(int status, std::string_view contentType, std::string_view body) = 0;
  // A chunked reply: the head, then pieces (each flushed at once), then the end.
  virtual bool start(int status, std::string_view contentType) = 0;
  virtual bool piece(std::string_view bytes) = 0;
  virtual bool finish() = 0;
  // Waits until `ready` holds (checked whenever the stand-in is poked) or the
  // stand-in stops; false when it stopped.
  virtual bool waitUntil(std::function<bool()> const& ready) = 0;
};

using Script = std::function<void(SeenRequest const&, ReplyWriter&)>;

class ElevenStandIn {
 public:
  // Listens on 127.0.0.1 with a certificate from `ca` for api.elevenlabs.io.
  ElevenStandIn(TestCa const& ca, Script script);
  ~ElevenStandIn();  // stops
  ElevenStandIn(ElevenStandIn const&) = delete;
  ElevenStandIn& operator=(ElevenStandIn const&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // The PELDRA_TEST_RESOLVE entry that sends api.elevenlabs.io:443 here.
  [[nodiscard]] std::string resolveEntry() const;
  [[nodiscard]] std::vector<SeenRequest> requests() const;

  // Wakes scripts waiting in waitUntil so they look again.
  void poke();
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A small MP3-looking body: an ID3 tag head, then `size` bytes in all.
[[nodiscard]] std::string fakeMp3(std::size_t size, char fill = 'a');

}  // namespace peldra::eleven::test
