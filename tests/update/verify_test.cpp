// The rules a latest.json must pass before anything is downloaded or started.
#include <gtest/gtest.h>

#include <functional>

#include "signer.h"
#include "tls_fixture.h"
#include "update/source.h"
#include "update/verify.h"
#include "util/status.h"

namespace peldra::update {
namespace {

using test::manifestFor;
using test::Signer;
using test::text;
namespace fs = std::filesystem;

Signer const& signer() {
  static Signer s;
  return s;
}

std::string const installer = "#!/bin/sh\necho installed\n";

TEST(UpdateVerify, ManifestRules) {
  using Edit = std::function<void(json::object&)>;
  struct Case {
    char const* what;
    Edit edit;
    bool valid;
  };
  std::string const longNote(901, 'a');
  json::array lines25;
  for (int i = 0; i < 25; ++i) lines25.emplace_back("linia");
  auto notes = [](json::object& m) -> json::object& { return m["notes"].as_object(); };
  Case const cases[] = {
      {"as built", [](json::object&) {}, true},
      {"upper-case digest (only the install can tell)",
       [](json::object& m) {
         std::string s(m["sha256"].as_string());
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m["sha256"] = s;
       },
       true},
      {"largest size", [](json::object& m) { m["size"] = 268435456; }, true},
      {"24 lines and 900 bytes",
       [&](json::object& m) {
         json::array l;
         for (int i = 0; i < 24; ++i) l.emplace_back(std::string(900, 'x'));
         notes(m)["ro"] = l;
       },
       true},
      {"pre-release", [](json::object& m) { m["version"] = "0.6.0-beta.1"; }, false},
      {"build part", [](json::object& m) { m["version"] = "0.6.0+7"; }, false},
      {"two parts", [](json::object& m) { m["version"] = "0.6"; m["file"] = "PELDRA-Setup-0.6-x64.exe"; }, false},
      {"leading zero", [](json::object& m) { m["version"] = "0.06.0"; m["file"] = "PELDRA-Setup-0.06.0-x64.exe"; },
       false},
      {"file of another spelling", [](json::object& m) { m["file"] = "PELDRA-Setup-0.6-x64.exe"; }, false},
      {"file in a folder", [](json::object& m) { m["file"] = "../PELDRA-Setup-0.6.0-x64.exe"; }, false},
      {"other product", [](json::object& m) { m["product"] = "peldra-studio"; }, false},
      {"size 0", [](json::object& m) { m["size"] = 0; }, false},
      {"size over 256 MiB", [](json::object& m) { m["size"] = 268435457; }, false},
      {"size as a fraction", [](json::object& m) { m["size"] = 26.0; }, false},
      {"size as text", [](json::object& m) { m["size"] = "26"; }, false},
      {"short digest", [](json::object& m) { m["sha256"] = std::string(63, 'a'); }, false},
      {"digest not hex", [](json::object& m) { m["sha256"] = std::string(63, 'a') + "g"; }, false},
      {"extra key", [](json::object& m) { m["channel"] = "beta"; }, false},
      {"missing key", [](json::object& m) { m.erase("notes"); }, false},
      {"25 lines", [&](json::object& m) { notes(m)["ru"] = lines25; }, false},
      {"no lines", [&](json::object& m) { notes(m)["ro"] = json::array{}; }, false},
      {"blank line", [&](json::object& m) { notes(m)["ro"] = json::array{" \t\u3000"}; }, false},
      {"901 bytes", [&](json::object& m) { notes(m)["ro"] = json::array{longNote}; }, false},
      {"control character", [&](json::object& m) { notes(m)["ro"] = json::array{"a\nb"}; }, false},
      {"C1 control", [&](json::object& m) { notes(m)["ru"] = json::array{"a\u0085b"}; }, false},
      {"a line not text", [&](json::object& m) { notes(m)["ru"] = json::array{5}; }, false},
      {"a third language", [&](json::object& m) { notes(m)["en"] = json::array{"x"}; }, false},
  };
  for (auto const& c : cases) {
    json::object m = manifestFor(installer);
    c.edit(m);
    auto r = verifyLatest(signer().envelope(text(m)), signer().publicKey());
    EXPECT_EQ(r.has_value(), c.valid) << c.what;
    if (!c.valid && !r) {
      EXPECT_EQ(r.error(), status::UPDATE_INVALID) << c.what;
    }
  }
}

TEST(UpdateVerify, VersionOrder) {
  struct Case {
    char const* version;
    bool newer;
  };
  for (auto [version, newer] : {Case{"0.5.2", false}, Case{"0.5.1", false}, Case{"0.4.99", false},
                                Case{"0.5.3", true}, Case{"0.6.0", true}, Case{"1.0.0", true},
                                Case{"0.5.10", true}}) {
    auto r = verifyLatest(signer().envelope(text(manifestFor(installer, version))), signer().publicKey());
    ASSERT_TRUE(r) << version;
    EXPECT_EQ(r->newer, newer) << version;
    EXPECT_EQ(r->manifest.version.str(), version);
  }
  EXPECT_EQ(programVersion(), "0.5.2");
}

TEST(UpdateVerify, EnvelopeAndSignature) {
  std::string const payload = text(manifestFor(installer));
  std::string const sig = signer().signature(payload);
  std::string const p64 = Signer::b64(payload), s64 = Signer::b64(sig);
  std::string tampered = payload;
  tampered[tampered.find("0.6.0")] = '9';  // 9.6.0, the signed bytes changed by one
  std::string otherSig = sig;
  otherSig[10] = static_cast<char>(otherSig[10] ^ 1);
  // A payload whose Base64 ends in "==", and the same with the unused bits
  // of its last character set: the same bytes, signed, but not canonical.
  std::string padded = payload;
  while (padded.size() % 3 != 1) padded += ' ';
  std::string nonCanonical = Signer::b64(padded);
  std::string const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char& last = nonCanonical[nonCanonical.size() - 3];
  last = alphabet[alphabet.find(last) + 1];

  struct Case {
    char const* what;
    std::string latest;
    bool valid;
  };
  Case const cases[] = {
      {"as signed", Signer::envelopeOf(payload, sig), true},
      {"white space around", " \n" + Signer::envelopeOf(payload, sig) + "\n ", true},
      {"keys the other way", R"({"signature":")" + s64 + R"(","payload":")" + p64 + R"("})", true},
      {"payload changed", Signer::envelopeOf(tampered, sig), false},
      {"signature changed", Signer::envelopeOf(payload, otherSig), false},
      {"signature short", Signer::envelopeOf(payload, sig.substr(0, 63)), false},
      {"signature long", Signer::envelopeOf(payload, sig + "x"), false},
      {"duplicate payload",
       R"({"payload":")" + p64 + R"(","payload":")" + p64 + R"(","signature":")" + s64 + R"("})", false},
      {"extra key", R"({"payload":")" + p64 + R"(","signature":")" + s64 + R"(","key":"x"})", false},
      {"trailing data", Signer::envelopeOf(payload, sig) + "{}", false},
      {"trailing comma", R"({"payload":")" + p64 + R"(","signature":")" + s64 + R"(",})", false},
      {"payload not text", R"({"payload":5,"signature":")" + s64 + R"("})", false},
      {"URL-safe Base64", R"({"payload":")" + p64 + R"(","signature":")" + util::base64UrlEncode(std::span(
           reinterpret_cast<std::uint8_t const*>(sig.data()), sig.size())) + R"("})", false},
      {"Base64 with a line break", R"({"payload":")" + p64.substr(0, 8) + "\\n" + p64.substr(8) +
           R"(","signature":")" + s64 + R"("})", false},
      {"an array", "[" + Signer::envelopeOf(payload, sig) + "]", false},
  };
  for (auto const& c : cases) {
    auto r = verifyLatest(c.latest, signer().publicKey());
    EXPECT_EQ(r.has_value(), c.valid) << c.what;
    if (!r) {
      EXPECT_EQ(r.error(), status::UPDATE_INVALID);
    }
  }
  std::string const paddedSig = Signer::b64(signer().signature(padded));
  EXPECT_TRUE(verifyLatest(R"({"payload":")" + Signer::b64(padded) + R"(","signature":")" + paddedSig + R"("})",
                           signer().publicKey()));
  EXPECT_FALSE(verifyLatest(R"({"payload":")" + nonCanonical + R"(","signature":")" + paddedSig + R"("})",
                            signer().publicKey()));
  // A duplicate inside the signed manifest: both signed, still refused.
  std::string dup = payload;
  dup.insert(1, R"("version":"9.9.9",)");
  EXPECT_FALSE(verifyLatest(signer().envelope(dup), signer().publicKey()));
  // A manifest signed by a key other than the one trusted.
  EXPECT_FALSE(verifyLatest(Signer::envelopeOf(payload, sig), builtInUpdateKey()));
  Signer other;
  EXPECT_FALSE(verifyLatest(other.envelope(payload), signer().publicKey()));
  // A trusted key that is not 32 bytes of canonical Base64.
  EXPECT_FALSE(verifyLatest(Signer::envelopeOf(payload, sig), signer().publicKey().substr(0, 40)));
}

TEST(UpdateVerify, SizeLimitCountsEveryByte) {
  std::string const latest = signer().envelope(text(manifestFor(installer)));
  std::string const atLimit = latest + std::string(maxLatestBytes - latest.size(), ' ');
  EXPECT_TRUE(verifyLatest(atLimit, signer().publicKey()));
  auto over = verifyLatest(atLimit + " ", signer().publicKey());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), status::UPDATE_INVALID);
}

TEST(UpdateVerify, TestKeyOnlyInATestRun) {
  EXPECT_EQ(builtInUpdateKey().size(), 44u);
  auto decoded = util::base64Decode(builtInUpdateKey());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 32u);
  peldra::test::ScopedEnv key("PELDRA_TEST_UPDATE_KEY", signer().publicKey());
  EXPECT_EQ(updateKey(true), signer().publicKey());
  EXPECT_EQ(updateKey(false), builtInUpdateKey());
}

TEST(UpdateVerify, SourceUrls) {
  struct Case {
    std::string url;
    bool valid;
  };
  std::string const longPath = "https://updates.example/" + std::string(2048, 'a') + "/latest.json";
  Case const cases[] = {
      {"https://updates.example/peldra/latest.json", true},
      {"HTTPS://Updates.Example:8443/latest.json", true},
      {"https://updates.example/latest.json?channel=beta", false},
      {"https://updates.example/latest.json#top", false},
      {"https://updates.example/latest.json?", false},
      {"http://updates.example/latest.json", false},
      {"https://updates.example/latest.json.bak", false},
      {"https://updates.example/mylatest.json", false},
      {"https://user@updates.example/latest.json", false},
      {"https://user:pw@updates.example/latest.json", false},
      {"https:///latest.json", false},
      {"https:/latest.json", false},
      {"updates.example/latest.json", false},
      {"/latest.json", false},
      {longPath, false},
  };
  for (auto const& [url, valid] : cases) {
    auto r = checkSourceUrl(url);
    EXPECT_EQ(r.has_value(), valid) << url;
    if (!r) {
      EXPECT_EQ(r.error(), status::UPDATE_SOURCE);
    }
  }
  EXPECT_EQ(installerUrl("https://updates.example/peldra/latest.json", "PELDRA-Setup-0.6.0-x64.exe"),
            "https://updates.example/peldra/PELDRA-Setup-0.6.0-x64.exe");
}

// The release builders' script makes what the program accepts, and refuses
// notes the program would refuse.
TEST(UpdateVerify, SigningScriptMakesAValidLatestJson) {
  peldra::test::TempDir dir;
  fs::path const tool = peldra::test::sourceDir() / "tools" / "sign-update" / "sign-update.sh";
  fs::path const setup = dir / "PELDRA-Setup-0.7.1-x64.exe";
  peldra::test::writeFile(setup, installer);
  peldra::test::writeFile(dir / "notes.json", R"({"ro":["Alerte mai rapide"],"ru":["Быстрые оповещения"]})");
  ASSERT_EQ(test::shell(test::quoted(tool) + " " + test::quoted(setup) + " " + test::quoted(signer().key()) + " " +
                        test::quoted(dir / "notes.json") + " " + test::quoted(dir / "latest.json")),
            0);
  auto r = verifyLatest(peldra::test::readFile(dir / "latest.json"), signer().publicKey());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->newer);
  EXPECT_EQ(r->manifest.version.str(), "0.7.1");
  EXPECT_EQ(r->manifest.file, "PELDRA-Setup-0.7.1-x64.exe");
  EXPECT_EQ(r->manifest.size, installer.size());
  EXPECT_EQ(r->manifest.sha256, util::hexLower(util::sha256(installer)));
  EXPECT_EQ(r->manifest.notes.ru, std::vector<std::string>{"Быстрые оповещения"});

  peldra::test::writeFile(dir / "notes.json", R"({"ro":[" "],"ru":["x"]})");
  EXPECT_NE(test::shell(test::quoted(tool) + " " + test::quoted(setup) + " " + test::quoted(signer().key()) + " " +
                        test::quoted(dir / "notes.json") + " " + test::quoted(dir / "bad.json") + " 2>/dev/null"),
            0);
  EXPECT_FALSE(fs::exists(dir / "bad.json"));
}

}  // namespace
}  // namespace peldra::update
