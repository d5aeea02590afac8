// Starting, watching and stopping a tovra-sandbox child process for one test.
#include "sandbox_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "process.h"

namespace tovra::testing {

std::string tovra_sandbox_path() { return TOVRA_SANDBOX_PATH; }

namespace {

// Reads what is available on `fd` into `sink` until `stop_at` is found or the deadline passes.
bool read_until(int fd, std::string& sink, char stop_at,
                std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  while (sink.find(stop_at) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd poll_fd{fd, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    sink.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

SandboxServer::SandboxServer(Options options, std::chrono::milliseconds startup) {
  int out_pipe[2], err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (options.capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  std::string program = tovra_sandbox_path();
  std::vector<std::string> words = {program};
  words.insert(words.end(), options.args.begin(), options.args.end());
  ExecArrays exec_arrays(std::move(words), options.env);

  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }
  if (pid_ == 0) {
    // Child: only async-signal-safe calls from here on. Should the test process die without
    // stopping it (a crash, a kill), the sandbox is sent SIGTERM instead of running on.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1] >= 0 ? err_pipe[1] : null_fd, 2);
    ::execve(program.c_str(), exec_arrays.argv(), exec_arrays.envp());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  err_fd_ = err_pipe[0];

  std::string out;
  bool got_line = read_until(out_pipe[0], out, '\n', std::chrono::steady_clock::now() + startup);
  // The rest of standard output is never read: the sandbox writes nothing more there.
  ::close(out_pipe[0]);
  if (!got_line) return;
  std::string line = out.substr(0, out.find('\n'));
  if (line.empty() || line.size() > 5 ||
      line.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  port_ = std::stoi(line);
}

SandboxServer::~SandboxServer() {
  if (pid_ > 0) stop(SIGTERM);
  if (err_fd_ >= 0) ::close(err_fd_);
}

std::optional<int> SandboxServer::stop(int signal, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, signal);
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::string SandboxServer::read_stderr(std::chrono::milliseconds limit) {
  if (err_fd_ < 0) return err_;
  // Reading up to a character that never comes: everything that arrives within the limit.
  read_until(err_fd_, err_, '\0', std::chrono::steady_clock::now() + limit);
  return err_;
}

}  // namespace tovra::testing
