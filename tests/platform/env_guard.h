// Sets environment variables for one test and puts the old values back after it.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace peldra::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(EnvGuard const&) = delete;
  EnvGuard& operator=(EnvGuard const&) = delete;
  ~EnvGuard() {
    for (auto const& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // nullopt unsets the variable.
  void set(std::string const& name, std::optional<std::string> const& value) {
    if (!saved_.contains(name)) {
      char const* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace peldra::test
