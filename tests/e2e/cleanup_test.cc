// End-to-end cases of `cleanup`: the confirmation dialogue through standard input.
#include <gtest/gtest.h>

#include "cases.h"

namespace tovra::testing {
namespace {

// Checks that the purge request is sent only after `oui` on the first line of standard input, or
// with --yes. The builders confirmed and cancelled turn an input into a Case with one of the two
// outcomes, and the test adjusts a few cases by hand before run_cases plays the whole table. The
// prompt is expected on standard error, so standard output carries nothing but the answer.
const std::string kPrompt = "Déclencher la purge des données ? [oui/NON] : ";
const std::string kRequest = "POST /tovra/admin/data/cleanup HTTP/1.1";
const std::string kAnswer = R"({"deleted":12})";
const std::string kPrinted = "{\n  \"deleted\": 12\n}\n";

Case confirmed(std::string name, Stdin mode, std::string data) {
  Case c{.name = std::move(name),
         .reply = json_reply(kAnswer),
         .args = {"cleanup"},
         .request = kRequest,
         .body = "{}",
         .out = kPrinted,
         .err = kPrompt,
         .status = 0};
  c.stdin_mode = mode;
  c.stdin_data = std::move(data);
  return c;
}

// A refusal ends with status 0, and `Annulé.` follows on the prompt's own line because the prompt
// has no newline. The empty request means that nothing may reach the server, although an answer is
// scripted.
Case cancelled(std::string name, Stdin mode, std::string data) {
  Case c{.name = std::move(name),
         .reply = json_reply(kAnswer),
         .args = {"cleanup"},
         .request = "",
         .body = std::nullopt,
         .out = "",
         .err = kPrompt + "Annulé.\n",
         .status = 0};
  c.stdin_mode = mode;
  c.stdin_data = std::move(data);
  return c;
}

TEST(Cleanup, Dialogue) {
  Case yes{.name = "--yes reads and asks nothing",
           .reply = json_reply(kAnswer),
           .args = {"cleanup", "--yes"},
           .request = kRequest,
           .body = "{}",
           .out = kPrinted,
           .err = "",
           .status = 0};
  yes.stdin_mode = Stdin::OpenPipe;  // would block if it were read
  // Were this line taken as the answer, the purge would be cancelled and the expected request
  // would be missing.
  yes.stdin_data = "non\n";
  Case yes_open{.name = "--yes does not wait on an open, silent input",
                .reply = json_reply(kAnswer),
                .args = {"cleanup", "--yes"},
                .request = kRequest,
                .body = "{}",
                .out = kPrinted,
                .err = "",
                .status = 0};
  yes_open.stdin_mode = Stdin::OpenPipe;
  Case json_output =
      confirmed("json output: standard output holds only the answer", Stdin::Data, "oui\n");
  // Replaces the whole command line, so the command must be repeated after the option; the prompt
  // stays expected on standard error.
  json_output.args = {"--output", "json", "cleanup"};
  Case server_error = confirmed("a failed purge after the prompt", Stdin::Data, "oui\n");
  // The request and body set by confirmed still apply: the purge must be sent, and only its answer
  // fails.
  server_error.reply = error_reply(500, "purge impossible");
  server_error.out = "";
  server_error.err = kPrompt + "Erreur : API 500 : purge impossible\n";
  server_error.status = 1;
  // The answer is trimmed and compared without case, so `  OUI \r\n` confirms while `o`, `ouii`
  // and `oui oui` cancel. The 70,000-blank rows guard against judging a cut line, which would trim
  // down to `oui`. Usage errors give status 2, and their prefix `error: ` also proves that no
  // prompt came first.
  const Case cases[] = {
      yes,
      yes_open,
      json_output,
      server_error,
      confirmed("oui through a pipe", Stdin::Data, "oui\n"),
      confirmed("oui through a pipe left open", Stdin::OpenPipe, "oui\n"),
      confirmed("only the first line counts", Stdin::OpenPipe, "oui\nnon\n"),
      confirmed("upper case and blanks", Stdin::Data, "  OUI \r\n"),
      confirmed("mixed case without a newline", Stdin::Data, "Oui"),
      confirmed("no-break spaces", Stdin::Data, "\xC2\xA0oui\xC2\xA0\n"),
      cancelled("non through a pipe left open", Stdin::OpenPipe, "non\n"),
      cancelled("an empty line", Stdin::OpenPipe, "\n"),
      cancelled("o", Stdin::Data, "o\n"),
      cancelled("yes", Stdin::Data, "yes\n"),
      cancelled("two words", Stdin::Data, "oui oui\n"),
      cancelled("ouii", Stdin::Data, "ouii\n"),
      cancelled("the answer on the second line", Stdin::Data, "\noui\n"),
      cancelled("invalid UTF-8", Stdin::Data, "oui\xff\n"),
      cancelled("an empty pipe", Stdin::Data, ""),
      cancelled("an empty file", Stdin::Empty, ""),
      cancelled("oui, 70,000 blanks and non: the line is judged whole", Stdin::OpenPipe,
                "oui" + std::string(70000, ' ') + "non\n"),
      cancelled("a line longer than the limit, without a newline", Stdin::Data,
                "oui" + std::string(70000, ' ')),
      cancelled("a closed standard input", Stdin::Closed, ""),
      {.name = "a value attached to --yes",
       .reply = json_reply(kAnswer),
       .args = {"cleanup", "--yes=true"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: ",
       .status = 2,
       .err_match = Match::Prefix},
      {.name = "a positional word",
       .reply = json_reply(kAnswer),
       .args = {"cleanup", "oui"},
       .request = "",
       .body = std::nullopt,
       .out = "",
       .err = "error: ",
       .status = 2,
       .err_match = Match::Prefix},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tovra::testing
