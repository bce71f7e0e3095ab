// The stored-password cipher and the remote-access key pair.
//
// The cipher key pair is made per installation at first start (or at first use, should it be
// missing then): a 2048-bit RSA pair kept in the preference folder as hexadecimal DER text
// (private key PKCS#8 in "Lumivanta_cipher.key", public key SubjectPublicKeyInfo in
// "Lumivanta_cipher.key.pub"), mode 0600. Values encrypted by another installation do not
// decrypt here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Krypt {

inline constexpr const char* kCipherKeyFile = "Lumivanta_cipher.key";
inline constexpr const char* kCipherPublicKeyFile = "Lumivanta_cipher.key.pub";
inline constexpr const char* kRemoteAccessKeyFile = "Lumivanta_rsa.key";

// Longest text (in bytes) that one RSA-OAEP block of the key carries.
inline constexpr std::size_t kMaxTextBytes = 190;

// The RSA-OAEP encryption of the text's bytes as raw bytes (256 of them); nullopt when it cannot
// be encrypted (text too long, no usable key pair). Callers store HexEncode of the result.
std::optional<std::string> EncryptString(std::string_view text);
// The decryption of raw bytes made by EncryptString; nullopt when they do not decrypt under this
// installation's key (damaged, foreign, empty) or no key pair exists.
std::optional<std::string> DecryptString(std::string_view data);

// The same, on the stored form: the hexadecimal text of the encrypted bytes.
std::optional<std::string> EncryptToHex(std::string_view text);
std::optional<std::string> DecryptFromHex(std::string_view hex);

// Makes the cipher key pair when the installation has none yet, and its public half again when
// that was lost. True when a usable pair exists.
bool EnsureCipherKeys();

// Makes the ssh key pair of the remote-access tunnel with ssh-keygen: the private key at
// `key_file`, the public key beside it with ".pub" appended, both mode 0600. Does nothing for a
// path shorter than 2 characters; ssh-keygen failures are ignored (no file then exists).
void GenerateKeyFiles(const std::filesystem::path& key_file);

// The remote-access private key: "Lumivanta_rsa.key" in the preference folder.
std::filesystem::path RemoteAccessKeyFile();

}  // namespace Krypt
