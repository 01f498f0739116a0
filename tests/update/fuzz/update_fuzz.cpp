// libFuzzer target for the update path's readers (tests/fuzz.sh): the input
// as a whole latest.json, and the input as a manifest signed with a key of the
// harness's own, so that it gets past the signature to the manifest rules.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "update/verify.h"

namespace {

using peldra::update::maxInstallerBytes;

EVP_PKEY* harnessKey() {
  static std::array<unsigned char, 32> const seed = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2,
                                                     3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6, 6};
  static EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  return key;
}

std::string b64(std::string_view bytes) {
  return peldra::util::base64Encode(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

std::string publicKey() {
  std::array<unsigned char, 32> raw{};
  std::size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(harnessKey(), raw.data(), &size);
  return b64(std::string_view(reinterpret_cast<char const*>(raw.data()), size));
}

std::string sign(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  std::size_t size = sig.size();
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, harnessKey());
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                 reinterpret_cast<unsigned char const*>(message.data()), message.size());
  return sig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static std::string const key = publicKey();
  std::string_view const input(reinterpret_cast<char const*>(data), size);
  (void)peldra::update::verifyLatest(input, key);

  std::string const latest = R"({"payload":")" + b64(input) + R"(","signature":")" + b64(sign(input)) + R"("})";
  auto r = peldra::update::verifyLatest(latest, key);
  // What passes must name its own installer, with a size in range.
  if (r && (r->manifest.file != "PELDRA-Setup-" + r->manifest.version.str() + "-x64.exe" || r->manifest.size == 0 ||
            r->manifest.size > maxInstallerBytes || r->manifest.notes.ro.empty() || r->manifest.notes.ru.empty()))
    __builtin_trap();
  return 0;
}
