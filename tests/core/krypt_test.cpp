/*
 * Exercises encryption with a key pair kept in the preference folder, and the making of SSH key
 * files by an outside program. TempConfigHome gives a test its own preference folder, so no key
 * exists until the first encryption makes one there. Later calls read the same files, which is why
 * the tests remove or damage them between calls and then check both the results and the bytes on
 * disk. Decryption without a key has to fail and must not make one. The SSH tests record the
 * arguments with a stub, or run the real ssh-keygen.
 */
#include "core/krypt.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/hex.h"
#include "core/test_folders.h"
#include "platform/files.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using coretest::Mode;
constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

class KryptTest : public ::testing::Test {
 protected:
  coretest::TempConfigHome home;
  fs::path PrivateFile() const { return home.PrefsFolder() / Krypt::kCipherKeyFile; }
  fs::path PublicFile() const { return home.PrefsFolder() / Krypt::kCipherPublicKeyFile; }
};

TEST_F(KryptTest, RoundTripCarriesBytesExactly) {
  // The text with a zero byte is built with its length, 3 + 1 + 6 = 10; without it the string
  // would end after "nul". The last entry is the longest text that is accepted.
  const std::string cases[] = {
      "",
      "secret",
      "L\xC3\xB6senord \xC3\xA5\xC3\xA4\xC3\xB6 \xE2\x9C\x93",  // non-ASCII UTF-8
      std::string("nul\0inside", 10),
      std::string(Krypt::kMaxTextBytes, 'x'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    auto encrypted = Krypt::EncryptString(text);
    ASSERT_TRUE(encrypted);
    // The size does not depend on the text: even the empty one gives 256 bytes, and two
    // hexadecimal digits a byte make the 512 below.
    EXPECT_EQ(encrypted->size(), 256u);
    EXPECT_EQ(Krypt::DecryptString(*encrypted), text);

    auto hex = Krypt::EncryptToHex(text);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 512u);
    EXPECT_EQ(Krypt::DecryptFromHex(*hex), text);
  }
}

TEST_F(KryptTest, StoredFormDecodesInEitherLetterCase) {
  auto hex = Krypt::EncryptToHex("mail password");
  ASSERT_TRUE(hex);
  std::string lower = *hex;
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Krypt::DecryptFromHex(lower), "mail password");
}

TEST_F(KryptTest, TextLongerThanOneBlockIsAnErrorNotAnEmptyValue) {
  // One byte over the limit; the round trip test covers the limit itself, so the two pin it from
  // both sides.
  EXPECT_FALSE(Krypt::EncryptString(std::string(Krypt::kMaxTextBytes + 1, 'x')));
  EXPECT_FALSE(Krypt::EncryptToHex(std::string(1000, 'x')));
}

TEST_F(KryptTest, KeyPairIsMadeOnceWithOwnerOnlyModes) {
  EXPECT_FALSE(fs::exists(PrivateFile()));
  auto first = Krypt::EncryptString("one");
  ASSERT_TRUE(first);
  ASSERT_TRUE(fs::exists(PrivateFile()));
  ASSERT_TRUE(fs::exists(PublicFile()));
  EXPECT_EQ(Mode(PrivateFile()), kOwnerReadWrite);
  EXPECT_EQ(Mode(PublicFile()), kOwnerReadWrite);
  EXPECT_EQ(Mode(home.PrefsFolder()), fs::perms::owner_all);
  // Stored as hexadecimal DER text.
  const std::string private_text = platform::ReadFile(PrivateFile());
  const std::string public_text = platform::ReadFile(PublicFile());
  // Decodes the text before the first newline. If there is none, find returns npos and substr
  // takes the whole text.
  EXPECT_TRUE(HexDecode(private_text.substr(0, private_text.find('\n'))));
  EXPECT_TRUE(HexDecode(public_text.substr(0, public_text.find('\n'))));

  auto second = Krypt::EncryptString("two");
  ASSERT_TRUE(second);
  // Unchanged files show that the second call reused the pair. A new pair would leave the first
  // ciphertext undecryptable.
  EXPECT_EQ(platform::ReadFile(PrivateFile()), private_text);
  EXPECT_EQ(platform::ReadFile(PublicFile()), public_text);
  EXPECT_EQ(Krypt::DecryptString(*first), "one");
  EXPECT_EQ(Krypt::DecryptString(*second), "two");
}

TEST_F(KryptTest, LostPublicHalfIsMadeAgainFromThePrivateKey) {
  auto before = Krypt::EncryptString("kept");
  ASSERT_TRUE(before);
  const std::string private_text = platform::ReadFile(PrivateFile());
  // The private key is enough to restore the pair, since an RSA public key can be derived from it.
  fs::remove(PublicFile());
  auto after = Krypt::EncryptString("again");
  ASSERT_TRUE(after);
  EXPECT_EQ(platform::ReadFile(PrivateFile()), private_text);
  EXPECT_EQ(Krypt::DecryptString(*before), "kept");
  EXPECT_EQ(Krypt::DecryptString(*after), "again");
}

TEST_F(KryptTest, DamagedPrivateKeyRefusesAndIsLeftAlone) {
  ASSERT_TRUE(Krypt::EncryptString("x"));
  // With the public half gone, encryption has to go back to the private file, which now holds no
  // key.
  fs::remove(PublicFile());
  platform::WriteFileAtomic(PrivateFile(), "not a key\n");
  EXPECT_FALSE(Krypt::EncryptString("secret"));
  // 512 hexadecimal digits are the length of a real ciphertext, so the refusal does not come from
  // the form of the input.
  EXPECT_FALSE(Krypt::DecryptFromHex(std::string(512, 'A')));
  // The damaged file must not be replaced by a new key: it may still be repairable, and older
  // ciphertexts depend on it.
  EXPECT_EQ(platform::ReadFile(PrivateFile()), "not a key\n");
}

TEST_F(KryptTest, WrongOrGarbledInputDecryptsToAnError) {
  auto good = Krypt::EncryptString("secret");
  ASSERT_TRUE(good);
  std::string flipped = *good;
  flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
  // Covers bad digits, an odd number of digits, a changed bit, half a ciphertext (128 bytes) and
  // one that is a byte too long (257).
  const std::string cases[] = {"",
                               "zz",
                               "ABC",
                               "0G",
                               std::string(512, '0'),
                               HexEncode(flipped),
                               HexEncode(good->substr(0, 128)),
                               HexEncode(*good + "x")};
  for (const std::string& hex : cases) {
    // The first 16 characters are enough to tell which case failed without filling the log.
    SCOPED_TRACE(hex.substr(0, 16));
    EXPECT_FALSE(Krypt::DecryptFromHex(hex));
  }
  // Empty input is an error and not an empty text, because an encrypted empty text is 256 bytes
  // long.
  EXPECT_FALSE(Krypt::DecryptString(""));
}

TEST(Krypt, NoKeyPairYetDecryptsToAnErrorAndMakesNone) {
  coretest::TempConfigHome home;
  EXPECT_FALSE(Krypt::DecryptFromHex(std::string(512, 'A')));
  EXPECT_FALSE(fs::exists(home.PrefsFolder() / Krypt::kCipherKeyFile));
}

TEST(Krypt, EachInstallationHasItsOwnKey) {
  // Declared outside the block so that the ciphertext outlives the first home, which ends before
  // the second is made.
  std::string from_first;
  {
    coretest::TempConfigHome first;
    from_first = *Krypt::EncryptString("same text");
    EXPECT_EQ(Krypt::DecryptString(from_first), "same text");
  }
  coretest::TempConfigHome second;
  auto from_second = Krypt::EncryptString("same text");
  ASSERT_TRUE(from_second);
  EXPECT_NE(*from_second, from_first);
  // This is the proof of a separate key; ciphertexts that merely differ would not show it.
  EXPECT_FALSE(Krypt::DecryptString(from_first));
}

TEST(KryptKeyFiles, SshKeygenRunsFromAnArgumentVector) {
  testsupport::TempFolder folder;
  coretest::StubPrograms stubs;
  // The script walks through its arguments, keeps the one after -f as the path, and writes a small
  // file there and another with .pub added.
  stubs.Add("ssh-keygen", R"(f=""; while [ $# -gt 0 ]; do [ "$1" = -f ] && f="$2"; shift; done
echo private > "$f"; echo public > "$f.pub")");
  // A shell would split this name at the space and run the part in $(x). It reaches the stub as
  // one unchanged argument if no shell is involved.
  const fs::path key = folder.Path() / "with space $(x)" / Krypt::kRemoteAccessKeyFile;
  fs::create_directories(key.parent_path());

  Krypt::GenerateKeyFiles(key);

  auto calls = stubs.Calls("ssh-keygen");
  ASSERT_EQ(calls.size(), 1u);
  // The empty argument after -N is the empty passphrase. If it were dropped, ssh-keygen would take
  // "-f" as the passphrase.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-t", "rsa", "-N", "", "-f", key.string()}));
  // The stub sets no modes itself, so the owner-only modes are expected from GenerateKeyFiles.
  EXPECT_EQ(Mode(key), kOwnerReadWrite);
  EXPECT_EQ(Mode(key.string() + ".pub"), kOwnerReadWrite);
}

TEST(KryptKeyFiles, ShortPathRunsNothing) {
  coretest::StubPrograms stubs;
  stubs.Add("ssh-keygen");
  Krypt::GenerateKeyFiles("");
  Krypt::GenerateKeyFiles("k");
  EXPECT_TRUE(stubs.Calls("ssh-keygen").empty());
}

TEST(KryptKeyFiles, RealSshKeygenMakesThePair) {
  coretest::TempConfigHome home;
  fs::create_directories(home.PrefsFolder());
  const fs::path key = Krypt::RemoteAccessKeyFile();
  EXPECT_EQ(key, home.PrefsFolder() / "Lumivanta_rsa.key");
  Krypt::GenerateKeyFiles(key);
  ASSERT_TRUE(fs::exists(key));
  EXPECT_EQ(Mode(key), kOwnerReadWrite);
  // An OpenSSH public key begins with its type and a space, so one formatted read gets the type
  // alone.
  std::ifstream pub(key.string() + ".pub");
  std::string kind;
  pub >> kind;
  EXPECT_EQ(kind, "ssh-rsa");
}

}  // namespace
}  // namespace core
