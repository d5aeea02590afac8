// The process entry of tovra-ctl: parse, build the admin client, run the command, report.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/exit_status.h"
#include "base/redact.h"
#include "base/writer.h"
#include "cli/client/admin_client.h"
#include "cli/client/client_error.h"
#include "cli/commands/command.h"
#include "cli/matches.h"
#include "cli/output/output.h"
#include "cli/parser.h"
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

std::optional<Cli> cli_from_matches(const cli::Matches& top) {
  auto url = top.value(cli::commands::kTopUrl);
  auto token = top.value(cli::commands::kTopToken);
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

// Writes the error and its chain of causes; returns the status of a failed command. A server
// that echoes the request back (a proxy's error page, a message quoting the credentials) must
// not put a credential on a terminal or in a log: the server's message and excerpt come masked
// from the reader, and the causes, the transport's and the decoder's, are masked here. The
// program's own words around them are never masked. What the server says must not drive the
// terminal either: on one, its control characters are shown.
ExitStatus report_error(const client::ClientError& error, Writer& err, const Secrets& secrets) {
  err.write("Erreur : ");
  text::write_free_text(err, client::error_text(error));
  err.put('\n');
  for (const std::string& cause : client::error_causes(error)) {
    err.write("  causé par : ");
    text::write_free_text(err, secrets.mask(cause));
    err.put('\n');
  }
  return ExitStatus::Failure;
}

// The client could not be built: reported like a network failure. Its text may hold several
// lines (one per certificate store that could not be loaded); each becomes a cause line.
client::ClientError build_failure(http::Error error) {
  std::vector<std::string> lines;
  std::string_view text = error.text;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end != 0) lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.empty()) lines.emplace_back();
  http::Error split{std::move(lines.front()), {}};
  split.causes.assign(std::make_move_iterator(lines.begin() + 1),
                      std::make_move_iterator(lines.end()));
  split.causes.insert(split.causes.end(), error.causes.begin(), error.causes.end());
  return client::Network{std::move(split)};
}

// Sends out what is still buffered. A reader that went away (`| head -1`) is no failure of the
// command; any other write failure means the answer was lost, and the run must not succeed.
ExitStatus finish(Writer& out, Writer& err, ExitStatus status) {
  if (!out.flush() && out.error() != EPIPE) {
    int code = out.error();
    err.write("Erreur : écriture sur la sortie standard impossible : ");
    err.write(std::strerror(code));
    err.write(" (os error " + std::to_string(code) + ")\n");
    status = ExitStatus::Failure;
  }
  err.flush();  // nowhere left to report a failure of the error stream itself
  return status;
}

// What the run is doing, for the message when memory runs out.
enum class Activity { CommandLine, Certificates, Answer };

// The whole line for each activity, ready as it is: with no memory left, nothing may be put
// together.
constexpr std::string_view out_of_memory_line(Activity activity) {
  switch (activity) {
    case Activity::CommandLine:
      return "Erreur : mémoire insuffisante pour lire la ligne de commande\n";
    case Activity::Certificates:
      return "Erreur : mémoire insuffisante pour charger les certificats de confiance\n";
    case Activity::Answer:
      break;
  }
  return "Erreur : mémoire insuffisante pour traiter la requête et sa réponse\n";
}

// Writes `text` straight to `fd`, without a buffer: a system call needs no memory.
void write_unbuffered(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// What the run is doing, for the terminate handler: it is called from wherever a throw failed.
const Activity* activity_for_terminate = nullptr;

// A throw needs memory for the exception itself; libstdc++ keeps an emergency reserve for a
// std::bad_alloc, set aside at start, but under a limit that leaves the program just enough
// room to load, that reserve is not there either, and the throw ends in std::terminate with no
// exception in flight. That is memory running out all the same, reported as such rather than as
// an abort. With an exception in flight, std::terminate means a fault of the program: it aborts.
[[noreturn]] void on_terminate() noexcept {
  if (std::current_exception() == nullptr && activity_for_terminate != nullptr) {
    write_unbuffered(2, out_of_memory_line(*activity_for_terminate));
    ::_exit(exit_code(ExitStatus::Failure));
  }
  std::abort();
}

// Parses, builds the client, runs the command and reports, keeping `activity` up to date. Memory
// that runs out on the way (std::bad_alloc from any layer) ends it early: the writers in here
// are then destroyed without sending what they hold, so that no half answer goes out.
ExitStatus run(int argc, char** argv, char** envp, Activity& activity) {
  std::vector<std::string_view> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  Environment environment = Environment::from_envp(envp);
  cli::Terminals terminals{.stdout_is_terminal = ::isatty(1) == 1,
                           .stderr_is_terminal = ::isatty(2) == 1};

  cli::ParseOutcome outcome =
      cli::parse(cli::commands::command_tree(), args, environment, terminals);
  if (const auto* exit = std::get_if<cli::Exit>(&outcome)) {
    Writer stream(exit->stream == cli::Stream::Stdout ? 1 : 2);
    stream.write(exit->text);
    stream.flush();  // help cut short by a closed pipe is not an error
    return exit->status;
  }

  // One check per stream, as for the colours: is it a terminal, on which server text is shown.
  Writer out(1, terminals.stdout_is_terminal ? Display::Terminal : Display::Raw);
  Writer err(2, terminals.stderr_is_terminal ? Display::Terminal : Display::Raw);
  std::optional<Cli> parsed = cli_from_matches(std::get<cli::Matches>(outcome));
  if (!parsed) {
    // Unreachable with a parser that keeps to the tree; refuse rather than guess a command.
    err.write("Erreur : ligne de commande non reconnue\n");
    return finish(out, err, ExitStatus::Failure);
  }

  activity = Activity::Certificates;
  auto http = http::Client::build(environment);
  if (!http) {
    Secrets token;
    token.add(parsed->token);
    return finish(out, err, report_error(build_failure(std::move(http).error()), err, token));
  }
  activity = Activity::Answer;
  client::AdminClient admin(std::move(parsed->url), std::move(parsed->token),
                            std::move(http).value());
  cli::commands::Console console{.out = out, .err = err, .input_fd = 0};
  cli::commands::Outcome result =
      cli::commands::run_command(admin, parsed->command, parsed->output, console);
  return finish(out, err,
                result ? ExitStatus::Success : report_error(result.error(), err, admin.secrets()));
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
  // Running out of memory is a failed operation like another, reported here alone: not an
  // abort, whose core would hold the token.
  tovra::Activity activity = tovra::Activity::CommandLine;
  tovra::activity_for_terminate = &activity;
  std::set_terminate(tovra::on_terminate);
  try {
    return tovra::exit_code(tovra::run(argc, argv, envp, activity));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {  // a size no container can hold: memory all the same
  }
  tovra::write_unbuffered(2, tovra::out_of_memory_line(activity));
  return tovra::exit_code(tovra::ExitStatus::Failure);
}
