/*
 * Encrypts and decrypts short texts with an RSA key pair kept as hexadecimal DER in two files of
 * the preference folder. Encryption goes through PublicKey, which makes the pair or rebuilds the
 * public half as needed; decryption goes through PrivateKey, which only reads. Both then set up
 * the same OAEP context and share Run, and failures, exceptions included, come back as nullopt.
 * Separately, GenerateKeyFiles has ssh-keygen make a key pair at a path the caller gives.
 */
#include "core/krypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "core/hex.h"
#include "core/preference_folder.h"
#include "platform/files.h"
#include "platform/module_lock.h"
#include "platform/process.h"

namespace Krypt {

namespace {

namespace fs = std::filesystem;

constexpr int kKeyBits = 2048;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free>;

// Guards making the key pair, so that two first uses never write two different pairs.
std::mutex key_files_mutex;

// Leaves no OpenSSL error behind on this thread after a failed step.
template <class T>
T Failed(T value) {
  ERR_clear_error();
  return value;
}

// Runs an OpenSSL i2d function twice: with a null output it returns only the length, then it
// writes into a buffer of that size. The second call advances the pointer it is given, hence the
// separate `out`.
template <class Encode, class Object>
std::optional<std::string> Der(Encode encode, Object* object) {
  int length = encode(object, nullptr);
  if (length <= 0) return Failed(std::optional<std::string>());
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (encode(object, &out) != length) return Failed(std::optional<std::string>());
  return der;
}

std::optional<std::string> PrivateDer(EVP_PKEY* key) {
  Pkcs8 info(EVP_PKEY2PKCS8(key));
  if (!info) return Failed(std::optional<std::string>());
  return Der(i2d_PKCS8_PRIV_KEY_INFO, info.get());
}

std::optional<std::string> PublicDer(EVP_PKEY* key) {
  return Der(i2d_PUBKEY, key);
}

// Takes ownership of `key` at once, so a key of another type is freed here and the caller gets
// null.
Pkey RsaOnly(EVP_PKEY* key) {
  Pkey owned(key);
  if (!owned || EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_RSA) return Failed(Pkey());
  return owned;
}

Pkey ParsePrivate(const std::string& der) {
  auto* in = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(der.size())));
  if (!info) return Failed(Pkey());
  return RsaOnly(EVP_PKCS82PKEY(info.get()));
}

Pkey ParsePublic(const std::string& der) {
  auto* in = reinterpret_cast<const unsigned char*>(der.data());
  return RsaOnly(d2i_PUBKEY(nullptr, &in, static_cast<long>(der.size())));
}

// The DER bytes held as hexadecimal text in `file`; nullopt when missing, unreadable or garbled.
std::optional<std::string> ReadKeyFile(const fs::path& file) {
  std::error_code error;
  // The error_code overload makes a missing or inaccessible file an ordinary false instead of an
  // exception.
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  try {
    std::string text = platform::ReadFile(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return core::HexDecode(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void WriteKeyFile(const fs::path& file, const std::string& der) {
  platform::WriteFileAtomic(file, core::HexEncode(der) + "\n");
}

// The public key, made together with its private key when the installation has none yet.
Pkey PublicKey() {
  std::lock_guard guard(key_files_mutex);
  const fs::path folder = core::EnsurePreferenceFolder();
  const fs::path private_file = folder / kCipherKeyFile;
  const fs::path public_file = folder / kCipherPublicKeyFile;
  std::error_code error;
  // The private file alone decides whether a pair is made; a public file left without it is
  // overwritten, since it has no private half to go with.
  if (!fs::exists(private_file, error)) {
    Pkey pair(EVP_RSA_gen(kKeyBits));
    if (!pair) return Failed(Pkey());
    auto private_der = PrivateDer(pair.get());
    auto public_der = PublicDer(pair.get());
    if (!private_der || !public_der) return Pkey();
    // Private half first: if the second write fails, the next call finds the private key and
    // rebuilds the public file from it.
    WriteKeyFile(private_file, *private_der);
    WriteKeyFile(public_file, *public_der);
    return pair;
  }
  if (auto der = ReadKeyFile(public_file)) {
    if (Pkey key = ParsePublic(*der)) return key;
  }
  // A lost or damaged public half is made again from the private key. A damaged private key is
  // left for the owner to look at: replacing it would orphan every value it encrypted.
  auto private_der = ReadKeyFile(private_file);
  if (!private_der) return Pkey();
  Pkey pair = ParsePrivate(*private_der);
  if (!pair) return Pkey();
  auto public_der = PublicDer(pair.get());
  if (!public_der) return Pkey();
  WriteKeyFile(public_file, *public_der);
  return pair;
}

// Shares the mutex with PublicKey, so it does not read while a pair is being written. It makes no
// key when none is found: a new one could not decrypt existing values.
Pkey PrivateKey() {
  std::lock_guard guard(key_files_mutex);
  auto der = ReadKeyFile(core::PreferenceFolder() / kCipherKeyFile);
  if (!der) return Pkey();
  return ParsePrivate(*der);
}

// `init` chooses encryption or decryption and has to run before the padding settings, which apply
// to the operation it starts. Both directions need the same OAEP and MGF1 digests; changing either
// here would make values already stored undecryptable.
PkeyCtx OaepContext(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0) {
    return Failed(PkeyCtx());
  }
  return ctx;
}

using Operation = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

std::optional<std::string> Run(EVP_PKEY_CTX* ctx, Operation operation, std::string_view input) {
  auto* in = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t length = 0;
  // With a null output the call reports the largest possible size, 256 bytes for a 2048-bit key.
  // The second call sets `length` to the bytes really written, fewer when decrypting, so the
  // buffer is cut to that at the end.
  if (operation(ctx, nullptr, &length, in, input.size()) <= 0) {
    return Failed(std::optional<std::string>());
  }
  std::string out(length, '\0');
  if (operation(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, in, input.size()) <=
      0) {
    return Failed(std::optional<std::string>());
  }
  out.resize(length);
  return out;
}

}  // namespace

std::optional<std::string> EncryptString(std::string_view text) {
  // OAEP with SHA-256 leaves 256 - 2 * 32 - 2 = 190 bytes for the text under a 2048-bit key, and
  // nothing here splits a longer text into blocks.
  if (text.size() > kMaxTextBytes) return std::nullopt;
  try {
    Pkey key = PublicKey();
    if (!key) return std::nullopt;
    PkeyCtx ctx = OaepContext(key.get(), EVP_PKEY_encrypt_init);
    if (!ctx) return std::nullopt;
    auto encrypted = Run(ctx.get(), EVP_PKEY_encrypt, text);
    if (!encrypted || encrypted->empty()) return std::nullopt;
    return encrypted;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A result that is present but empty means an empty text was encrypted; nullopt means failure, so
// callers have to tell the two apart.
std::optional<std::string> DecryptString(std::string_view data) {
  if (data.empty()) return std::nullopt;
  try {
    Pkey key = PrivateKey();
    if (!key) return std::nullopt;
    PkeyCtx ctx = OaepContext(key.get(), EVP_PKEY_decrypt_init);
    if (!ctx) return std::nullopt;
    return Run(ctx.get(), EVP_PKEY_decrypt, data);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool EnsureCipherKeys() {
  try {
    return static_cast<bool>(PublicKey());
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> EncryptToHex(std::string_view text) {
  auto encrypted = EncryptString(text);
  if (!encrypted) return std::nullopt;
  return core::HexEncode(*encrypted);
}

std::optional<std::string> DecryptFromHex(std::string_view hex) {
  auto data = core::HexDecode(hex);
  if (!data) return std::nullopt;
  return DecryptString(*data);
}

void GenerateKeyFiles(const fs::path& key_file) {
  try {
    // A path under two characters counts as not set, and nothing is run.
    if (key_file.native().size() < 2) return;
    // Empty standard input: should the file exist after all, ssh-keygen's overwrite question
    // reads end of file and leaves the key alone.
    platform::Unlocked([&] {
      return platform::RunProcess({"ssh-keygen", "-t", "rsa", "-N", "", "-f", key_file.native()},
                                  std::string());
    });
    std::error_code error;
    for (const fs::path& file : {key_file, fs::path(key_file.native() + ".pub")}) {
      // Reached whatever ssh-keygen's outcome was, so files that already existed get mode 0600
      // too. A permission error only lands in `error` and does not stop the loop.
      if (fs::exists(file, error)) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, error);
      }
    }
  } catch (const std::exception&) {
    // The next start tries again.
  }
}

fs::path RemoteAccessKeyFile() {
  return core::PreferenceFolder() / kRemoteAccessKeyFile;
}

}  // namespace Krypt
