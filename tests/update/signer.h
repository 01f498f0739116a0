// A release key of the tests' own, made and used with OpenSSL's command line
// the way release builders sign (openssl pkeyutl -sign -rawin), and manifests
// to sign with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <boost/json.hpp>

#include "test_support.h"
#include "util/util.h"

namespace peldra::update::test {

namespace fs = std::filesystem;
using peldra::test::readFile;
using peldra::test::writeFile;

inline int shell(std::string const& command) { return std::system(command.c_str()); }

inline std::string quoted(fs::path const& p) { return "'" + p.string() + "'"; }

class Signer {
 public:
  Signer() {
    EXPECT_EQ(shell("openssl genpkey -algorithm ed25519 -out " + quoted(key()) + " 2>/dev/null"), 0);
    EXPECT_EQ(shell("openssl pkey -in " + quoted(key()) + " -pubout -outform DER 2>/dev/null | tail -c 32 > " +
                    quoted(dir_ / "public.raw")),
              0);
    auto raw = readFile(dir_ / "public.raw");
    publicKey_ = util::base64Encode(std::span(reinterpret_cast<std::uint8_t const*>(raw.data()), raw.size()));
  }

  [[nodiscard]] fs::path key() const { return dir_ / "key.pem"; }
  // 44 characters of Base64, as PELDRA_TEST_UPDATE_KEY takes it.
  [[nodiscard]] std::string const& publicKey() const { return publicKey_; }

  // The 64-byte signature over exactly these bytes.
  [[nodiscard]] std::string signature(std::string const& payload) const {
    writeFile(dir_ / "payload", payload);
    EXPECT_EQ(shell("openssl pkeyutl -sign -rawin -inkey " + quoted(key()) + " -in " + quoted(dir_ / "payload") +
                    " -out " + quoted(dir_ / "signature")),
              0);
    return readFile(dir_ / "signature");
  }

  // A latest.json carrying `payload`, signed.
  [[nodiscard]] std::string envelope(std::string const& payload) const {
    return envelopeOf(payload, signature(payload));
  }

  static std::string b64(std::string const& bytes) {
    return util::base64Encode(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
  }
  static std::string envelopeOf(std::string const& payload, std::string const& signature) {
    return R"({"payload":")" + b64(payload) + R"(","signature":")" + b64(signature) + R"("})";
  }

 private:
  peldra::test::TempDir dir_;
  std::string publicKey_;
};

// A valid manifest for `installer` at `version`; tests change one member.
inline boost::json::object manifestFor(std::string const& installer, std::string const& version = "0.6.0") {
  return boost::json::object{
      {"product", "peldra-studio-win-x64"},
      {"version", version},
      {"file", "PELDRA-Setup-" + version + "-x64.exe"},
      {"size", installer.size()},
      {"sha256", util::hexLower(util::sha256(installer))},
      {"notes", boost::json::object{{"ro", boost::json::array{"Alerte mai rapide"}},
                                    {"ru", boost::json::array{"Быстрые оповещения"}}}},
  };
}

inline std::string text(boost::json::object const& o) { return boost::json::serialize(o); }

}  // namespace peldra::update::test
