// A remote deck for page and network tests: the local server, a stand-in
// studio page that runs a small show and answers every DeckCommand, and one
// remote deck session. Talks JSON lines: it prints {"link": ...} (or
// {"error": ...}), then {"command": ...} for each DeckCommand and
// {"message": ...} for everything else the studio page receives; it reads
// commands from standard input:
//   start [ro|ru]      a new session (prints its link)
//   stop               remoteStop
//   advance <seconds>  moves the session clock forward
//   refuse <action>    the show answers false to that action from now on
//   silent <action>    the show does not answer that action from now on
//   answer <action>    the show answers that action normally again
//   quit
//
// Usage: control_deck_host [--lan] [--lang ru]

#include <cstdio>
#include <iostream>
#include <set>
#include <string>

#include "support.h"

namespace peldra::control {
namespace {

std::mutex outMutex;

void emit(std::string_view key, json::value const& v) {
  json::object line;
  line[key] = v;
  std::lock_guard lock(outMutex);
  std::cout << util::toJson(line) << std::endl;
}

// The show the phone controls, as the studio page would keep it.
class Show {
 public:
  std::optional<test::Ack> answer(json::object const& command) {
    std::lock_guard lock(mutex_);
    std::string action(command.at("deck").as_string());
    if (silent_.contains(action)) return std::nullopt;
    if (refused_.contains(action)) return test::Ack{false};
    if (action == "status") return test::Ack{state()};
    std::uint64_t level = 0;
    if (auto const* l = command.if_contains("level")) level = l->to_number<std::uint64_t>();
    if (action == "pause") paused_ = true;
    if (action == "resume") paused_ = false;
    if (action == "down") volume_ = volume_ >= 10 ? volume_ - 10 : 0;
    if (action == "up") volume_ = std::min<std::uint64_t>(100, volume_ + 10);
    if (action == "volume") volume_ = level;
    if (action == "mute") {
      if (volume_ > 0) {
        restore_ = volume_;
        volume_ = 0;
      } else {
        volume_ = restore_;
      }
    }
    if (action == "profile") activeProfile_ = level;
    if (action == "bonus2" || action == "bonus3") bonus_ = true;
    if (action == "endBonus") bonus_ = false;
    if (action == "hideQuestion") question_ = false;
    return test::Ack{true};
  }

  void refuse(std::string const& action) {
    std::lock_guard lock(mutex_);
    refused_.insert(action);
  }
  void silence(std::string const& action) {
    std::lock_guard lock(mutex_);
    silent_.insert(action);
  }
  void restore(std::string const& action) {
    std::lock_guard lock(mutex_);
    silent_.erase(action);
    refused_.erase(action);
  }

 private:
  json::object state() const {
    return json::object{{"volume", volume_}, {"queue", 3},          {"alert", "gift"},       {"profiles", 4},
                        {"activeProfile", activeProfile_},        {"duration", 8000},     {"left", 6000},
                        {"paused", paused_}, {"manual", true},    {"battle", true},       {"bonus", bonus_},
                        {"test", true},      {"panic", true},     {"question", question_}, {"next", true},
                        {"round", false}};
  }

  std::mutex mutex_;
  std::uint64_t volume_ = 80, restore_ = 80, activeProfile_ = 1;
  bool paused_ = false, bonus_ = false, question_ = true;
  std::set<std::string> refused_, silent_;
};

void start(test::Studio& studio, bool lan, std::string const& lang) {
  json::object arg{{"local", !lan}, {"lang", lang}};
  auto link = remoteStart(studio.deps(), arg);
  if (link) {
    emit("link", *link);
  } else {
    emit("error", json::string(link.error()));
  }
}

int run(int argc, char** argv) {
  bool lan = false;
  std::string lang = "ro";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lan") lan = true;
    if (a == "--lang" && i + 1 < argc) lang = argv[++i];
  }

  test::Studio studio;
  Show show;
  test::StudioPage page(studio, [&](json::object const& c) {
    emit("command", c);
    return show.answer(c);
  });
  if (!page.connected()) {
    emit("error", "studio stream");
    return 1;
  }
  page.setObserver([](json::value const& m) {
    if (!m.as_object().contains("deck")) emit("message", m);
  });
  start(studio, lan, lang);

  std::string line;
  while (std::getline(std::cin, line)) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "start") {
      start(studio, lan, rest.empty() ? lang : rest);
    } else if (verb == "stop") {
      (void)remoteStop(studio.deps());
      emit("stopped", true);
    } else if (verb == "advance") {
      studio.advance(std::chrono::seconds(std::stoll(rest)));
      emit("advanced", std::stoll(rest));
    } else if (verb == "refuse") {
      show.refuse(rest);
      emit("refused", json::string(rest));
    } else if (verb == "silent") {
      show.silence(rest);
      emit("silenced", json::string(rest));
    } else if (verb == "answer") {
      show.restore(rest);
      emit("answering", json::string(rest));
    } else if (verb == "quit") {
      break;
    }
  }
  return 0;
}

}  // namespace
}  // namespace peldra::control

int main(int argc, char** argv) { return peldra::control::run(argc, argv); }
