/*
 * Checks how a list of program arguments becomes one of three outcomes: the options to run with, a
 * request for the usage text, or a refusal. Both tests pass their lists to ExpectOutcome, which
 * calls ReadCommandLine and compares the variant it returns with the expected one. A refusal is
 * matched by the argument it names and not by its full wording, so the text around that argument
 * may change without breaking a test.
 */
#include "platform/server_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace platform {
namespace {

// The outcome expected of a refusal: its line names this argument.
struct Refuses {
  std::string argument;
};

void ExpectOutcome(const std::vector<std::string>& arguments,
                   const std::variant<ServerOptions, UsageAsked, Refuses>& expected) {
  std::string shown;
  // The brackets keep an empty argument visible in a failure: "--port=8080" followed by "" shows
  // as " [--port=8080] []".
  for (const std::string& argument : arguments) shown += " [" + argument + "]";
  SCOPED_TRACE("arguments:" + shown);
  const CommandLine outcome = ReadCommandLine(arguments);
  if (const auto* refuses = std::get_if<Refuses>(&expected)) {
    const auto* refused = std::get_if<RefusedArgument>(&outcome);
    ASSERT_NE(refused, nullptr);
    // The quotes are part of the search. For the empty argument it looks for '', while a search
    // for the bare empty string would succeed in any line.
    EXPECT_NE(refused->line.find("'" + refuses->argument + "'"), std::string::npos)
        << refused->line;
    EXPECT_EQ(refused->line.find('\n'), std::string::npos) << refused->line;
  } else if (const auto* options = std::get_if<ServerOptions>(&expected)) {
    ASSERT_TRUE(std::holds_alternative<ServerOptions>(outcome));
    const ServerOptions& read = std::get<ServerOptions>(outcome);
    EXPECT_EQ(read.port, options->port);
    EXPECT_EQ(read.secure_port, options->secure_port);
    EXPECT_EQ(read.certificate, options->certificate);
  } else {
    EXPECT_TRUE(std::holds_alternative<UsageAsked>(outcome));
  }
}

TEST(CommandLine, ReadsOptionsIgnoringCaseAndTheFirstHelpOrRefusalEndsIt) {
  // Of two good values for one option the later wins, so ports 81 and 65535 give 65535. The
  // certificate value is what follows the first "=", hence "a=b.pem".
  const struct {
    std::vector<std::string> arguments;
    std::variant<ServerOptions, UsageAsked, Refuses> expected;
  } cases[] = {
      {{}, ServerOptions{80, 443, ""}},
      {{"--PORT=8080", "--SecurePort=8443", "--Certificate=/etc/lv/cert.pem"},
       ServerOptions{8080, 8443, "/etc/lv/cert.pem"}},
      // A relative certificate path is read against the folder the daemon was started in.
      {{"--port=81", "--port=65535", "--secureport=1", "--certificate=a=b.pem"},
       ServerOptions{65535, 1, (std::filesystem::current_path() / "a=b.pem").string()}},
      {{"--help"}, UsageAsked{}},
      {{"--port=8080", "-h"}, UsageAsked{}},
      {{"--Help", "--bogus"}, UsageAsked{}},
      {{"-H"}, UsageAsked{}},
      {{"--bogus", "--help"}, Refuses{"--bogus"}},
  };
  for (const auto& c : cases) ExpectOutcome(c.arguments, c.expected);
}

TEST(CommandLine, RefusesAnArgumentItCannotTakeEvenAfterAGoodOne) {
  for (const char* bad : {"--port=80800",
                          "--port=abc",
                          "--port=0",
                          "--secureport=-1",
                          "--port=12x",
                          "--port= 80",
                          "--port=+80",
                          "--port=",
                          "--port",
                          "--secureport",
                          "--certificate=",
                          "--certificate",
                          "--unknown=1",
                          "port=81",
                          "-port=82",
                          "---port=82",
                          "--help=1",
                          "-help",
                          "--h",
                          ""}) {
    // The good port comes first, so a refusal here also shows that an accepted option does not
    // hide a bad one after it.
    ExpectOutcome({"--port=8080", bad}, Refuses{bad});
  }
}

}  // namespace
}  // namespace platform
