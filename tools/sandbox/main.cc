// tovra-sandbox: a local stand-in for the proxy's administration API, to try tovra-ctl and test
// scripts against. Plain HTTP, in-memory state, loopback by default.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api.h"
#include "cli/token_file.h"
#include "clock.h"
#include "http_server.h"
#include "secrets.h"

namespace {

using tovra::sandbox::HttpServer;
using tovra::sandbox::Sandbox;

constexpr std::string_view kUsage =
    "Usage : tovra-sandbox [--host HÔTE] [--port PORT] [--token JETON | --token-file CHEMIN]\n"
    "                      [--quiet]\n"
    "\n"
    "Serveur local qui imite l'API d'administration de tovra-ai-proxy (sous /tovra/admin),\n"
    "avec des données d'exemple en mémoire, pour essayer tovra-ctl et tester des scripts.\n"
    "\n"
    "Options :\n"
    "  --host HÔTE     adresse d'écoute (défaut : 127.0.0.1)\n"
    "  --port PORT     port d'écoute, 0 pour un port libre (défaut : 3000)\n"
    "  --token JETON   jeton d'administration attendu ; défaut : TOVRA_ADMIN_TOKEN, sinon un\n"
    "                  jeton aléatoire affiché une seule fois au démarrage\n"
    "  --token-file CHEMIN\n"
    "                  lit le jeton dans ce fichier, d'une seule ligne, qui n'appartient qu'à\n"
    "                  vous ou à root et que vous seul pouvez lire (chmod 600)\n"
    "  --quiet         ne journalise pas les requêtes\n"
    "  -h, --help      affiche cette aide\n"
    "  -V, --version   affiche la version\n"
    "\n"
    "Au démarrage, la première ligne de la sortie standard est le port d'écoute.\n"
    "SIGTERM ou SIGINT arrêtent le serveur proprement.\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 3000;
  std::optional<std::string> token;
  std::optional<std::string> token_file;
  bool quiet = false;
};

// Global because a signal handler receives no context; index 0 is read by main, 1 written by the
// handler.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int number) {
  unsigned char byte = static_cast<unsigned char>(number);
  // Nothing else is safe here; a full pipe already holds a stop request.
  [[maybe_unused]] ssize_t written = ::write(stop_pipe[1], &byte, 1);
}

// Returns the exit status so that callers can report and leave in one statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "tovra-sandbox : %s\nEssayez « tovra-sandbox --help ».\n", message.c_str());
  return 2;
}

std::optional<int> parse_port(std::string_view text) {
  // Five digits cap the sum at 99999, so it cannot overflow; the range check then refuses 65536 to
  // 99999.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// Reads the command line; a status to end with when there is nothing to serve.
std::optional<int> parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    std::string_view name = word.substr(0, word.find('='));
    std::optional<std::string_view> attached;
    if (name.size() < word.size()) attached = word.substr(name.size() + 1);
    auto value = [&]() -> std::optional<std::string_view> {
      if (attached) return attached;
      if (i + 1 < argc) return std::string_view(argv[++i]);
      return std::nullopt;
    };
    if (word == "-h" || word == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (word == "-V" || word == "--version") {
      std::printf("tovra-sandbox %s\n", TOVRA_VERSION);
      return 0;
    }
    if (word == "--quiet") {
      options.quiet = true;
    } else if (name == "--host" || name == "--port" || name == "--token" ||
               name == "--token-file") {
      auto given = value();
      if (!given) return usage_error("valeur manquante pour " + std::string(name));
      if (name == "--host") {
        if (given->empty()) return usage_error("--host ne peut être vide");
        options.host = std::string(*given);
      } else if (name == "--port") {
        auto port = parse_port(*given);
        if (!port) return usage_error("port invalide (0 à 65535 attendu)");
        options.port = *port;
      } else if (name == "--token") {
        options.token = std::string(*given);
      } else {
        options.token_file = std::string(*given);
      }
      if (options.token && options.token_file) {
        return usage_error("--token et --token-file ne vont pas ensemble");
      }
    } else {
      return usage_error("argument inattendu : " + std::string(word));
    }
  }
  return std::nullopt;
}

// Compares the text without resolving it; the result only decides whether main prints its warning.
bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host.substr(0, 4) == "127.";
}

// A word the shell reads back as `text`: as it is when nothing in it is special, else quoted.
std::string shell_word(std::string_view text) {
  constexpr std::string_view plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_/.:@%+,=-";
  if (!text.empty() && text.find_first_not_of(plain) == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

std::optional<struct stat> executable_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return status;
}

// How the hint names tovra-ctl so that the line runs from the folder the sandbox started in:
// the tovra-ctl beside the sandbox (a build folder, an installation) by its name when the shell
// finds that one on PATH, else by its path, relative when it lies below this folder; the name
// alone when there is none beside it.
std::string client_command() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "tovra-ctl";
  std::string beside = (self.parent_path() / "tovra-ctl").string();
  std::optional<struct stat> own = executable_file(beside);
  if (!own) return "tovra-ctl";
  if (const char* path = std::getenv("PATH")) {
    std::string_view folders = path;
    while (true) {
      size_t end = folders.find(':');
      std::string folder(folders.substr(0, end));
      if (std::optional<struct stat> found =
              executable_file((folder.empty() ? "." : folder) + "/tovra-ctl")) {
        if (found->st_dev == own->st_dev && found->st_ino == own->st_ino) return "tovra-ctl";
        break;  // the shell would run this other one
      }
      if (end == std::string_view::npos) break;
      folders.remove_prefix(end + 1);
    }
  }
  std::filesystem::path here = std::filesystem::current_path(error);
  if (!error) {
    std::string prefix = here.string() == "/" ? "/" : here.string() + "/";
    if (beside.compare(0, prefix.size(), prefix) == 0) {
      std::string relative = beside.substr(prefix.size());
      return shell_word(relative.find('/') == std::string::npos ? "./" + relative : relative);
    }
  }
  return shell_word(beside);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto status = parse_options(argc, argv, options)) return *status;

  bool generated = false;
  if (options.token_file) {
    auto read =
        tovra::cli::read_token_file({*options.token_file, tovra::cli::TokenFileOrigin::Named});
    if (!read) {
      std::fprintf(stderr, "tovra-sandbox : %s\n", read.error().c_str());
      return 1;
    }
    options.token = std::move(*read);
  }
  if (!options.token) {
    if (const char* from_environment = std::getenv("TOVRA_ADMIN_TOKEN")) {
      options.token = from_environment;
    }
  }
  if (options.token && options.token->empty()) return usage_error("le jeton ne peut être vide");
  if (!options.token) {
    options.token = tovra::sandbox::random_secret("tvr_admin_");
    generated = true;
  }

  // A signal only writes its number into a pipe; this thread, reading that pipe, stops the
  // server outside any handler.
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "tovra-sandbox : %s\n", std::strerror(errno));
    return 1;
  }
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto listening = tovra::sandbox::listen_on(options.host, options.port);
  if (!listening) {
    std::fprintf(stderr, "tovra-sandbox : %s\n", listening.error().c_str());
    return 1;
  }
  int port = tovra::sandbox::bound_port(*listening);
  Sandbox sandbox(*options.token, tovra::sandbox::now());
  auto server = HttpServer::start(sandbox, *listening, options.quiet);
  if (!server) {
    std::fprintf(stderr, "tovra-sandbox : %s\n", server.error().c_str());
    return 1;
  }

  std::printf("%d\n", port);
  std::fflush(stdout);
  std::string base_url = "http://" + tovra::sandbox::host_and_port(options.host, port);
  std::fprintf(stderr, "tovra-sandbox %s à l'écoute sur %s (API sous %s)\n", TOVRA_VERSION,
               base_url.c_str(), std::string(tovra::sandbox::kAdminPrefix).c_str());
  if (!is_loopback(options.host)) {
    std::fprintf(
        stderr,
        "tovra-sandbox : attention, écoute hors de la boucle locale, en HTTP non chiffré\n");
  }
  if (generated) {
    std::fprintf(stderr, "jeton d'administration généré (affiché une seule fois) : %s\n",
                 options.token->c_str());
  }
  // A line to paste as it is: the token when it was made up here, otherwise where the user
  // writes the one they chose.
  std::string token_word = generated ? shell_word(*options.token) : "<jeton>";
  std::fprintf(stderr, "essayez : TOVRA_URL=%s TOVRA_ADMIN_TOKEN=%s %s users list\n",
               shell_word(base_url).c_str(), token_word.c_str(), client_command().c_str());

  // The server runs on its own thread; this one waits for the signal that stops it.
  unsigned char received = 0;
  while (::read(stop_pipe[0], &received, 1) < 0 && errno == EINTR) {
  }
  server->reset();
  std::fprintf(stderr, "tovra-sandbox : arrêt (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
