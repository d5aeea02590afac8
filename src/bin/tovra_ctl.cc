// The process entry of tovra-ctl: parse, build the admin client, run the command, report.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/exit_status.h"
#include "base/out_of_memory.h"
#include "base/redact.h"
#include "base/writer.h"
#include "cli/client/admin_client.h"
#include "cli/client/client_error.h"
#include "cli/commands/command.h"
#include "cli/matches.h"
#include "cli/output/output.h"
#include "cli/parser.h"
#include "cli/token_file.h"
#include "http/client.h"
#include "text/terminal.h"

namespace tovra {
namespace {

using cli::commands::Command;
using output::OutputFormat;

// The parsed top-level command line.
struct Cli {
  std::string url;
  std::string token;
  OutputFormat output;
  Command command;
};

// `token` is the parsed one, or the one read from its file.
std::optional<Cli> cli_from_matches(const cli::Matches& top, std::optional<std::string> token) {
  auto url = top.value(cli::commands::kTopUrl);
  auto format = output::parse_output_format(top.value(cli::commands::kTopOutput).value_or(""));
  auto command = cli::commands::command_from_matches(top);
  if (!url || !token || !format || !command) return std::nullopt;
  return Cli{std::move(*url), std::move(*token), *format, std::move(*command)};
}

// A standard stream the program was started without would otherwise be taken by the next file
// or socket opened, and answers or errors would go there. /dev/null read-only keeps the number
// taken: reading it is at its end at once, and writing to it fails as writing to a closed
// stream does, so a lost answer is still reported.
void occupy_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = ::open("/dev/null", O_RDONLY);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
}

// The head of every failure line the program writes.
constexpr std::string_view kErrorHead = "Erreur : ";

// A whole failure line, "Erreur : ", `text` and a line feed, joined by the compiler: with no
// memory left, nothing may be put together.
template <size_t N>
struct PreparedLine {
  char bytes[kErrorHead.size() + N];  // N counts the literal's final NUL, which the line feed takes
  consteval PreparedLine(const char (&text)[N]) : bytes() {
    for (size_t i = 0; i < kErrorHead.size(); ++i) bytes[i] = kErrorHead[i];
    for (size_t i = 0; i + 1 < N; ++i) bytes[kErrorHead.size() + i] = text[i];
    bytes[sizeof bytes - 1] = '\n';
  }
  constexpr std::string_view view() const { return {bytes, sizeof bytes}; }
};

// What had no room, as the run moves on (base/out_of_memory.h).
constexpr PreparedLine kNoMemoryForCommandLine(
    "mémoire insuffisante pour lire la ligne de commande");
constexpr PreparedLine kNoMemoryForCertificates(
    "mémoire insuffisante pour charger les certificats de confiance");
constexpr PreparedLine kNoMemoryForAnswer(
    "mémoire insuffisante pour traiter la requête et sa réponse");

// Writes a failure and its chain of causes; returns the status of a failed command. A server
// that echoes the request back (a proxy's error page, a message quoting the credentials) must
// not put a credential on a terminal or in a log: the server's message and excerpt come masked
// from the reader, and the causes, the transport's and the decoder's, are masked here. The
// program's own words around them are never masked. What the server says must not drive the
// terminal either: on one, its control characters are shown.
ExitStatus report_failure(std::string_view text, const std::vector<std::string>& causes,
                          Writer& err, const Secrets& secrets) {
  err.write(kErrorHead);
  text::write_free_text(err, text);
  err.put('\n');
  for (const std::string& cause : causes) {
    err.write("  causé par : ");
    text::write_free_text(err, secrets.mask(cause));
    err.put('\n');
  }
  return ExitStatus::Failure;
}

ExitStatus report_error(const client::ClientError& error, Writer& err, const Secrets& secrets) {
  return report_failure(client::error_text(error), client::error_causes(error), err, secrets);
}

// Sends out what is still buffered. A reader that went away (`| head -1`) is no failure of the
// command; any other write failure means the answer was lost, and the run must not succeed.
ExitStatus finish(Writer& out, Writer& err, ExitStatus status) {
  if (!out.flush() && out.error() != EPIPE) {
    int code = out.error();
    status = report_failure(
        "écriture sur la sortie standard impossible : " + std::string(std::strerror(code)) +
            " (os error " + std::to_string(code) + ")",
        {}, err, Secrets{});
  }
  err.flush();  // nowhere left to report a failure of the error stream itself
  return status;
}

// Builds the client and runs the command, once the command line is understood.
ExitStatus run_parsed(Cli& parsed, const Environment& environment, Writer& out, Writer& err) {
  set_out_of_memory_line(kNoMemoryForCertificates.view());
  auto http = http::Client::build(environment);
  if (!http) {
    Secrets token;
    token.add(parsed.token);
    return report_error(client::Network{std::move(http).error()}, err, token);
  }
  set_out_of_memory_line(kNoMemoryForAnswer.view());
  client::AdminClient admin(std::move(parsed.url), std::move(parsed.token),
                            std::move(http).value());
  cli::commands::Console console{.out = out, .err = err, .input_fd = 0};
  cli::commands::Outcome result =
      cli::commands::run_command(admin, parsed.command, parsed.output, console);
  return result ? ExitStatus::Success : report_error(result.error(), err, admin.secrets());
}

// Parses, then builds the client, runs the command and reports.
ExitStatus run(int argc, char** argv, char** envp) {
  std::vector<std::string_view> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  Environment environment = Environment::from_envp(envp);
  cli::Terminals terminals{.stdout_is_terminal = ::isatty(1) == 1,
                           .stderr_is_terminal = ::isatty(2) == 1};

  // With a file to read the token from, a token missing from the command line and from
  // TOVRA_ADMIN_TOKEN is no usage error; the file is read only once the parse has succeeded, and
  // only when neither gave one.
  std::optional<cli::TokenFile> token_file = cli::token_file(environment);
  const cli::ArgSpec* const token_row[] = {&cli::commands::kTopToken.declared};
  std::span<const cli::ArgSpec* const> supplied;
  if (token_file) supplied = token_row;
  cli::ParseOutcome outcome =
      cli::parse(cli::commands::command_tree(), args, environment, terminals, supplied);
  if (const auto* exit = std::get_if<cli::Exit>(&outcome)) {
    Writer stream(exit->stream == cli::Stream::Stdout ? 1 : 2);
    stream.write(exit->text);
    stream.flush();  // help cut short by a closed pipe is not an error
    return exit->status;
  }

  // One check per stream, as for the colours: is it a terminal, on which server text is shown.
  Writer out(1, terminals.stdout_is_terminal ? Display::Terminal : Display::Raw);
  Writer err(2, terminals.stderr_is_terminal ? Display::Terminal : Display::Raw);
  const cli::Matches& top = std::get<cli::Matches>(outcome);
  std::optional<std::string> token = top.value(cli::commands::kTopToken);
  if (!token && token_file) {
    auto read = cli::read_token_file(*token_file);
    if (!read) return finish(out, err, report_failure(read.error(), {}, err, Secrets{}));
    token = std::move(*read);
  }
  std::optional<Cli> parsed = cli_from_matches(top, std::move(token));
  if (!parsed) {
    // Unreachable with a parser that keeps to the tree; refuse rather than guess a command.
    return finish(out, err, report_failure("ligne de commande non reconnue", {}, err, Secrets{}));
  }
  // Operator new never throws (it ends the process), and every other allocation that fails
  // calls out_of_memory() where it is found; what is left is a size no container can hold
  // (std::length_error, std::bad_array_new_length). Caught here, while the writers still hold
  // what they have not sent: ending the process now drops it, so that no half answer goes out.
  try {
    return finish(out, err, run_parsed(*parsed, environment, out, err));
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::length_error&) {
    out_of_memory();
  }
}

}  // namespace
}  // namespace tovra

int main(int argc, char** argv, char** envp) {
  // The process holds the server's administrator token: whatever ends it, no core file may
  // carry the token to disk. Only the soft limit is lowered, as `ulimit -c 0` would.
  struct rlimit core;
  if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
  }
  // A closed pipe must come back as EPIPE from write, not end the process with a signal.
  ::signal(SIGPIPE, SIG_IGN);
  tovra::occupy_standard_streams();
  // Running out of memory is a failed operation like another, reported with its line: not an
  // abort, whose core would hold the token.
  tovra::set_out_of_memory_line(tovra::kNoMemoryForCommandLine.view());
  tovra::end_process_when_memory_runs_out();
  return tovra::exit_code(tovra::run(argc, argv, envp));
}
