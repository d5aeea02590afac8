// The runner and the background processes: fork and execve with arrays built before the fork,
// poll for every wait, every process ended by its own pid.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/loopback.h"

namespace tovra::testing {

std::string tovra_ctl_path() { return TOVRA_CTL_PATH; }

std::vector<std::string> memcheck_command() {
  const char* valgrind = std::getenv("TOVRA_E2E_VALGRIND");
  if (valgrind == nullptr || *valgrind == '\0') return {};
  return {valgrind,
          "-q",
          "--error-exitcode=99",
          "--leak-check=full",
          "--show-leak-kinds=definite,indirect,possible",
          "--errors-for-leak-kinds=definite,indirect,possible"};
}

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// `program` itself when it names a path, else the first executable of that name in this
// process's PATH: the program's own environment may hold no PATH at all.
std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return program;  // execve then fails: status 127
    dirs.remove_prefix(colon + 1);
  }
}

// Words and NAME=VALUE pairs laid out as the NULL-terminated arrays that execve takes, built
// before fork so that the child only has to pass them on.
class ExecArrays {
 public:
  ExecArrays(std::vector<std::string> words, const Variables& env) : words_(std::move(words)) {
    for (const auto& [name, value] : env) entries_.push_back(name + "=" + value);
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    for (std::string& entry : entries_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<std::string> entries_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// A pipe, or a pseudo-terminal whose reading end is the master: ends[0] is read by the test,
// ends[1] becomes the program's stream. The terminal is raw, so that it passes every byte as
// written (no "\r" added before newlines) while isatty() still holds for the program.
bool open_stream(bool terminal, int ends[2]) {
  if (!terminal) return ::pipe2(ends, O_CLOEXEC) == 0;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) != 0) return false;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
}

// Waits for `pid`, killing it once `deadline` has passed (then `killed` is set); its wait
// status, or nothing when it was not a child of ours.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline, bool& killed,
                              rusage* usage = nullptr) {
  int status = 0;
  killed = false;
  while (true) {
    pid_t done = ::wait4(pid, &status, killed ? 0 : WNOHANG, usage);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (done == 0) {
      if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        killed = true;
      } else {
        ::usleep(1000);
      }
    }
  }
}

// Appends what is there to read on `fd` to `sink` until `stop_at` is in it or the deadline
// passes; false at the stream's end or at the deadline.
bool read_until(int fd, std::string& sink, char stop_at, Clock::time_point deadline) {
  char buffer[4096];
  while (sink.find(stop_at) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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

RunResult run(const RunOptions& options) {
  RunResult result;
  // A program that exits without reading all of its input must not end the test binary.
  ::signal(SIGPIPE, SIG_IGN);
  std::string program = options.program.empty() ? tovra_ctl_path() : find_program(options.program);
  std::chrono::milliseconds timeout = options.timeout;
  std::vector<std::string> words;
  std::vector<std::string> memcheck = memcheck_command();
  if (!memcheck.empty() && options.memcheck && program == tovra_ctl_path() && !options.argv0 &&
      !options.address_space_limit) {
    words = memcheck;
    words.push_back(program);
    program = memcheck.front();
    timeout *= 10;  // memcheck runs a program tens of times slower
  } else {
    words.push_back(options.argv0.value_or(program));
  }
  words.insert(words.end(), options.args.begin(), options.args.end());
  ExecArrays exec_arrays(std::move(words), options.env);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  int full_fd = -1, null_fd = -1;
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &in_pipe[0],
                    &in_pipe[1], &full_fd, &null_fd}) {
      close_fd(*fd);
    }
  };
  const bool out_read =
      options.stdout_mode != Stdout::Full && options.stdout_mode != Stdout::Closed;
  const bool feeds_stdin =
      options.stdin_mode == Stdin::Data || options.stdin_mode == Stdin::OpenPipe;
  if ((out_read && !open_stream(options.stdout_mode == Stdout::Terminal, out_pipe)) ||
      (options.stderr_mode != Stderr::Closed &&
       !open_stream(options.stderr_mode == Stderr::Terminal, err_pipe)) ||
      (feeds_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    close_all();
    return result;
  }
  if (options.stdout_mode == Stdout::BrokenPipe) {
    // Closed before the fork, so that no process holds the reading end when the program writes.
    close_fd(out_pipe[0]);
  }
  if (options.stdout_mode == Stdout::Full) full_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = ::fork();
  if (pid < 0) {
    close_all();
    return result;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    if (out_pipe[1] >= 0) {
      ::dup2(out_pipe[1], 1);
    } else if (full_fd >= 0) {
      ::dup2(full_fd, 1);
    } else {
      ::close(1);
    }
    if (err_pipe[1] >= 0) {
      ::dup2(err_pipe[1], 2);
    } else {
      ::close(2);
    }
    switch (options.stdin_mode) {
      case Stdin::Empty:
        ::dup2(null_fd, 0);
        break;
      case Stdin::Data:
      case Stdin::OpenPipe:
        ::dup2(in_pipe[0], 0);
        break;
      case Stdin::Closed:
        ::close(0);
        break;
    }
    if (options.address_space_limit) {
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      rlimit space{*options.address_space_limit, *options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &space);
    }
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);  // as a shell would leave it: the program must cope itself
    ::execve(program.c_str(), exec_arrays.argv(), exec_arrays.envp());
    ::_exit(127);
  }

  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(full_fd);
  close_fd(null_fd);
  int out_fd = out_pipe[0], err_fd = err_pipe[0], in_fd = -1;
  if (feeds_stdin) {
    ::close(in_pipe[0]);
    in_fd = in_pipe[1];
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  size_t fed = 0;
  if (feeds_stdin && options.stdin_data.empty() && options.stdin_mode == Stdin::Data) {
    close_fd(in_fd);
  }

  auto deadline = Clock::now() + timeout;
  // Large, for answers of a gigabyte.
  constexpr size_t kBuffer = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  while (out_fd >= 0 || err_fd >= 0) {
    auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_fd >= 0) {
      out_index = count;
      fds[count++] = {out_fd, POLLIN, 0};
    }
    if (err_fd >= 0) {
      err_index = count;
      fds[count++] = {err_fd, POLLIN, 0};
    }
    if (in_fd >= 0 && fed < options.stdin_data.size()) {
      in_index = count;
      fds[count++] = {in_fd, POLLOUT, 0};
    }
    int wait_ms =
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
        1;
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Reads once from `fd` into `sink` (nowhere for nullptr); how many bytes came.
    auto drain = [&](int index, int& fd, std::string* sink) -> size_t {
      if (index < 0 || (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return 0;
      ssize_t got = ::read(fd, buffer.get(), kBuffer);
      if (got > 0) {
        if (sink != nullptr) sink->append(buffer.get(), static_cast<size_t>(got));
        return static_cast<size_t>(got);
      }
      if (got == 0 || errno != EINTR) close_fd(fd);  // a terminal's end reads EIO once closed
      return 0;
    };
    result.out_bytes +=
        drain(out_index, out_fd, options.stdout_mode == Stdout::Discarded ? nullptr : &result.out);
    if (options.stdout_mode == Stdout::FirstLineThenClose && out_fd >= 0) {
      size_t newline = result.out.find('\n');
      if (newline != std::string::npos) {
        result.out.resize(newline + 1);
        close_fd(out_fd);  // the reader goes away, as head -1 does
      }
    }
    drain(err_index, err_fd, &result.err);
    if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t put =
          ::write(in_fd, options.stdin_data.data() + fed, options.stdin_data.size() - fed);
      if (put > 0) fed += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) close_fd(in_fd);  // reader gone
      if (fed == options.stdin_data.size() && options.stdin_mode == Stdin::Data) close_fd(in_fd);
    }
  }
  close_fd(out_fd);
  close_fd(err_fd);

  rusage usage{};
  bool killed = false;
  std::optional<int> status = wait_until(pid, deadline, killed, &usage);
  if (killed) result.timed_out = true;  // both streams closed, but it ran on to the deadline
  close_fd(in_fd);
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
  result.max_rss_kb = usage.ru_maxrss;
  return result;
}

// ---------------------------------------------------------------------------------------------

Process::Process(Options options) {
  if (options.argv.empty()) return;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if ((options.capture_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    return;
  }
  std::string program = find_program(options.argv.front());
  ExecArrays exec_arrays(std::move(options.argv), options.env);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Child: only async-signal-safe calls from here on. Should the test process die without
    // stopping it (a crash, a kill), it is sent SIGTERM instead of running on.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1] >= 0 ? out_pipe[1] : null_fd, 1);
    ::dup2(err_pipe[1] >= 0 ? err_pipe[1] : null_fd, 2);
    ::execve(program.c_str(), exec_arrays.argv(), exec_arrays.envp());
    ::_exit(127);
  }
  for (int fd : {null_fd, out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) ::close(fd);
  }
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (pid_ < 0) pid_ = -1;  // started() is false; the destructor closes the reading ends
}

Process::~Process() {
  if (pid_ > 0) stop(SIGTERM);
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool Process::running() {
  if (pid_ <= 0) return false;
  int status;
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

std::optional<int> Process::stop(int signal, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, signal);
  bool killed = false;
  std::optional<int> status = wait_until(pid_, Clock::now() + limit, killed);
  pid_ = -1;
  if (killed || !status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

std::optional<std::string> Process::read_stdout_line(std::chrono::milliseconds limit) {
  if (out_fd_ < 0) return std::nullopt;
  read_until(out_fd_, out_, '\n', Clock::now() + limit);
  size_t newline = out_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = out_.substr(0, newline);
  out_.erase(0, newline + 1);
  return line;
}

std::string Process::read_stderr(std::chrono::milliseconds limit) {
  if (err_fd_ < 0) return err_;
  // Reading up to a character that never comes: everything that arrives within the limit.
  read_until(err_fd_, err_, '\0', Clock::now() + limit);
  return err_;
}

std::optional<Listening> start_listening(
    const std::function<std::vector<std::string>(uint16_t port)>& command, Variables env) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint16_t port = free_port();
    auto process = std::make_unique<Process>(Process::Options{.argv = command(port), .env = env});
    if (process->started() && wait_for_port(port)) return Listening{std::move(process), port};
  }
  return std::nullopt;
}

}  // namespace tovra::testing
