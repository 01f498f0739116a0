#include "update/verify.h"

#include <cstdlib>
#include <memory>
#include <set>

#include <boost/json/basic_parser_impl.hpp>
#include <openssl/evp.h>

#include "util/fields.h"

namespace peldra::update {

namespace {

// The release signing key. Its private half stays with the release builders
// (README: Releases) and signs every latest.json.
constexpr std::string_view signingKey = "AGR8hSDW5CfkiUar7TC1BNcG4ntdkxj1EU5RpcrScEA=";
static_assert(signingKey.size() == 44);

Error invalid() { return Error(status::UPDATE_INVALID); }

// Sees every key of every object on the way and stops at the first repeat:
// the value reader keeps only one of two equal keys, so a signed manifest
// could otherwise say two things at once.
struct DuplicateKeyCheck {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::vector<std::set<std::string, std::less<>>> open;  // the keys of each object being read
  std::string key;

  static bool fail(boost::system::error_code& ec) {
    ec = json::make_error_code(json::error::syntax);
    return false;
  }
  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    open.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    open.pop_back();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code& ec) {
    key.append(s.data(), s.size());
    bool const fresh = open.back().insert(std::move(key)).second;
    key.clear();
    return fresh || fail(ec);
  }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, json::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }
};

bool hasDuplicateKeys(std::string_view text) {
  json::parse_options options;
  options.max_depth = util::maxJsonDepth;
  json::basic_parser<DuplicateKeyCheck> parser(options);
  boost::system::error_code ec;
  parser.write_some(false, text.data(), text.size(), ec);
  return ec.failed();
}

bool verifySignature(std::span<std::uint8_t const> key, std::span<std::uint8_t const> message,
                     std::span<std::uint8_t const> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// U+0080-009F, the C1 controls, as UTF-8 (C2 80 - C2 9F).
bool hasC1Controls(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  return false;
}

std::optional<std::vector<std::string>> noteLines(json::object const& notes, std::string_view lang) {
  auto const* v = notes.if_contains(lang);
  auto const* lines = v ? v->if_array() : nullptr;
  if (!lines || lines->empty() || lines->size() > maxNoteLines) return std::nullopt;
  std::vector<std::string> out;
  for (json::value const& line : *lines) {
    if (!line.is_string()) return std::nullopt;
    std::string_view const s = line.get_string();
    if (s.size() > maxNoteBytes || util::trimUnicode(s).empty() || util::hasControlChars(s) || hasC1Controls(s))
      return std::nullopt;
    out.emplace_back(s);
  }
  return out;
}

bool isHexDigits(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Exactly the keys named, nothing else.
bool hasExactKeys(json::object const& o, std::initializer_list<std::string_view> keys) {
  if (o.size() != keys.size()) return false;
  for (auto k : keys)
    if (!o.contains(k)) return false;
  return true;
}

Result<Manifest> readManifest(std::string_view text) {
  auto doc = parseStrictJson(text);
  auto const* m = doc ? doc->if_object() : nullptr;
  if (!m || !hasExactKeys(*m, {"product", "version", "file", "size", "sha256", "notes"})) return std::unexpected(invalid());
  Manifest out;
  auto const version = util::stringField(*m, "version");
  auto const parsed = version ? parseVersion(*version) : std::nullopt;
  if (!parsed) return std::unexpected(invalid());
  out.version = *parsed;
  if (util::stringField(*m, "product") != productName) return std::unexpected(invalid());
  auto const file = util::stringField(*m, "file");
  if (!file || *file != "PELDRA-Setup-" + out.version.str() + "-x64.exe") return std::unexpected(invalid());
  out.file = std::string(*file);
  auto const size = util::unsignedField(*m, "size");
  if (!size || *size < 1 || *size > maxInstallerBytes) return std::unexpected(invalid());
  out.size = *size;
  auto const sha = util::stringField(*m, "sha256");
  if (!sha || sha->size() != 64 || !isHexDigits(*sha)) return std::unexpected(invalid());
  out.sha256 = std::string(*sha);
  auto const* notes = util::objectField(*m, "notes");
  if (!notes || !hasExactKeys(*notes, {"ro", "ru"})) return std::unexpected(invalid());
  auto ro = noteLines(*notes, "ro");
  auto ru = noteLines(*notes, "ru");
  if (!ro || !ru) return std::unexpected(invalid());
  out.notes = {std::move(*ro), std::move(*ru)};
  return out;
}

}  // namespace

std::string Version::str() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<Version> parseVersion(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t const end = i + 1 < parts.size() ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view const digits = text.substr(0, end);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
    auto const n = util::parseUnsigned(digits);
    if (!n) return std::nullopt;
    parts[i] = *n;
    text.remove_prefix(end == text.size() ? end : end + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::optional<json::value> parseStrictJson(std::string_view text) {
  if (hasDuplicateKeys(text)) return std::nullopt;
  return util::parseJson(text);
}

std::string_view builtInUpdateKey() { return signingKey; }

std::string updateKey(bool testRun) {
  if (testRun)
    if (char const* key = std::getenv("PELDRA_TEST_UPDATE_KEY"); key && *key) return key;
  return std::string(signingKey);
}

Result<Verified> verifyLatest(std::string_view bytes, std::string_view keyBase64) {
  auto const key = util::base64Decode(keyBase64);
  if (!key || key->size() != 32) return std::unexpected(invalid());
  if (bytes.size() > maxLatestBytes) return std::unexpected(invalid());

  auto envelope = parseStrictJson(bytes);
  auto const* e = envelope ? envelope->if_object() : nullptr;
  if (!e || !hasExactKeys(*e, {"payload", "signature"})) return std::unexpected(invalid());
  auto const payloadText = util::stringField(*e, "payload");
  auto const signatureText = util::stringField(*e, "signature");
  if (!payloadText || !signatureText) return std::unexpected(invalid());
  auto const payload = util::base64Decode(*payloadText);
  auto const signature = util::base64Decode(*signatureText);
  if (!payload || !signature || signature->size() != 64) return std::unexpected(invalid());
  if (!verifySignature(*key, *payload, *signature)) return std::unexpected(invalid());

  auto manifest = readManifest(std::string_view(reinterpret_cast<char const*>(payload->data()), payload->size()));
  if (!manifest) return std::unexpected(manifest.error());
  bool const newer = manifest->version > *parseVersion(programVersion());
  return Verified{std::move(*manifest), newer};
}

json::value notesJson(Notes const& notes) {
  auto lines = [](std::vector<std::string> const& l) {
    json::array a;
    for (auto const& s : l) a.emplace_back(s);
    return a;
  };
  return json::object{{"ro", lines(notes.ro)}, {"ru", lines(notes.ru)}};
}

std::string_view programVersion() { return PELDRA_VERSION; }

}  // namespace peldra::update
