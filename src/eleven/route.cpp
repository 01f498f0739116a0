// GET / HEAD speech/<id>: complete audio from memory with byte ranges, audio
// still arriving as a chunked stream that starts at byte 0 for every listener.

#include <array>
#include <cstdio>

#include "eleven/eleven.h"
#include "server/server.h"

namespace peldra::eleven {

namespace {

constexpr std::string_view streamHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: audio/mpeg\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Accept-Ranges: none\r\n"
    "Transfer-Encoding: chunked\r\n"
    "Connection: close\r\n\r\n";

// One chunk per read: what has arrived since the last one leaves at once.
void streamAudio(server::Exchange& ex, ProgressiveAudio const& audio, std::chrono::milliseconds wait) {
  if (!ex.writeRaw(streamHead) || ex.isHead()) return;
  std::array<char, audioPieceBytes> piece{};
  std::string chunk;
  for (std::size_t position = 0;;) {
    auto n = audio.readAt(position, piece, wait);
    // A failed read ends the response without its last chunk, so the
    // listener sees the audio was cut short.
    if (!n) return;
    if (*n == 0) {
      (void)ex.writeRaw("0\r\n\r\n");
      return;
    }
    std::array<char, 20> size{};
    int len = std::snprintf(size.data(), size.size(), "%zx\r\n", *n);
    chunk.assign(size.data(), static_cast<std::size_t>(len));
    chunk.append(piece.data(), *n).append("\r\n");
    if (!ex.writeRaw(chunk)) return;
    position += *n;
  }
}

}  // namespace

void serveSpeech(ElevenState& s, server::Exchange& ex, server::Role role, std::string_view id) {
  auto audio = findSpeech(s, id);
  if (!audio) return ex.replyNull(404);
  if (auto whole = audio->complete()) return server::replyBuffer(ex, *whole, id, role);
  streamAudio(ex, *audio, s.settings.listenerWait);
}

}  // namespace peldra::eleven
