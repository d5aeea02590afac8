/*
 * Runs a single program under chosen streams, environment and limits, and reports how it ended and
 * what it wrote. The argument arrays, environment arrays and pipes are prepared before fork, so
 * the child only rewires its descriptors and calls execve. The parent closes its copies of the
 * child's ends, then a poll loop drains the outputs and feeds standard input until the outputs
 * close or the deadline passes. The child is reaped after that, and its wait status is split into
 * exit status and signal.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tovra::testing {

std::string tovra_ctl_path() { return TOVRA_CTL_PATH; }

std::vector<std::string> memcheck_command() {
  const char* valgrind = std::getenv("TOVRA_E2E_VALGRIND");
  // An empty value counts as unset. Any other value must be a path, since run() hands it to
  // execve, which does not search PATH.
  if (valgrind == nullptr || *valgrind == '\0') return {};
  return {valgrind,
          "-q",
          "--error-exitcode=99",
          "--leak-check=full",
          "--show-leak-kinds=definite,indirect,possible",
          "--errors-for-leak-kinds=definite,indirect,possible"};
}

namespace {

// Leaves -1 behind, so that closing twice is harmless and run() can take fd >= 0 to mean that a
// stream is still open.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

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

}  // namespace

// words_ and entries_ must be complete before pointers into them are taken: growing a vector moves
// its strings, and a short string keeps its characters inside itself. With words {"ls"} and env
// {{"A", "1"}}, argv_ holds "ls" and null, envp_ holds "A=1" and null.
ExecArrays::ExecArrays(std::vector<std::string> words,
                       const std::vector<std::pair<std::string, std::string>>& env)
    : words_(std::move(words)) {
  for (const auto& [name, value] : env) entries_.push_back(name + "=" + value);
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
  for (std::string& entry : entries_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

RunResult run(const RunOptions& options) {
  RunResult result;
  // A program that exits without reading all of its input must not end the test binary.
  ::signal(SIGPIPE, SIG_IGN);
  std::string program = options.program.empty() ? tovra_ctl_path() : options.program;
  std::chrono::milliseconds timeout = options.timeout;
  std::vector<std::string> argv_text;
  std::vector<std::string> memcheck = memcheck_command();
  // An address space limit would bind valgrind's own memory too, so such runs go without it. Under
  // memcheck the default timeout of 20 s becomes 200 s.
  if (!memcheck.empty() && program == tovra_ctl_path() && !options.argv0 &&
      !options.address_space_limit) {
    argv_text = memcheck;
    argv_text.push_back(program);
    program = memcheck.front();
    timeout *= 10;  // memcheck runs a program tens of times slower
  } else {
    argv_text.push_back(options.argv0.value_or(program));
  }

  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (!open_stream(options.stdout_mode == Stdout::Terminal, out_pipe) ||
      !open_stream(options.stderr_mode == Stderr::Terminal, err_pipe)) {
    return result;
  }
  bool feeds_stdin = options.stdin_mode == Stdin::Data || options.stdin_mode == Stdin::OpenPipe;
  if (feeds_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) return result;

  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  ExecArrays exec_arrays(std::move(argv_text), options.env);

  if (options.stdout_mode == Stdout::BrokenPipe) {
    // Closed before the fork, so that no process holds the reading end when the program writes.
    close_fd(out_pipe[0]);
  }
  int full_fd = -1;
  if (options.stdout_mode == Stdout::Full) full_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);

  pid_t pid = ::fork();
  if (pid < 0) return result;
  // The SIGPIPE default is restored last because an ignored signal stays ignored across execve,
  // and the program would then not meet a broken pipe as it does for a user. Exit status 127 means
  // that execve itself failed.
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    switch (options.stdout_mode) {
      case Stdout::Capture:
      case Stdout::BrokenPipe:
      case Stdout::Terminal:
        ::dup2(out_pipe[1], 1);
        break;
      case Stdout::Full:
        ::dup2(full_fd, 1);
        break;
      case Stdout::Closed:
        ::close(1);
        break;
    }
    ::dup2(err_pipe[1], 2);
    switch (options.stdin_mode) {
      case Stdin::Empty: {
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        break;
      }
      case Stdin::Data:
      case Stdin::OpenPipe:
        ::dup2(in_pipe[0], 0);
        break;
      case Stdin::Closed:
        ::close(0);
        break;
    }
    // Limits set here bind the child alone and survive execve. Soft and hard values are equal, so
    // an unprivileged program cannot raise its own limit.
    if (options.address_space_limit) {
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      rlimit space{*options.address_space_limit, *options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &space);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), exec_arrays.argv(), exec_arrays.envp());
    ::_exit(127);
  }

  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent must hold no writing end of the outputs: while one stays open, reading never
  // reaches the end of the stream.
  close_fd(full_fd);
  int out_fd = out_pipe[0], err_fd = err_pipe[0], in_fd = -1;
  if (options.stdout_mode != Stdout::Capture && options.stdout_mode != Stdout::Terminal) {
    close_fd(out_fd);
  }
  if (feeds_stdin) {
    ::close(in_pipe[0]);
    // Made non-blocking so that run() cannot block writing a large input while the program is
    // itself blocked on a full output pipe that nobody drains.
    in_fd = in_pipe[1];
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  size_t fed = 0;
  // With nothing to write, the loop below would never poll this pipe nor close it, and the program
  // would wait for an end of input that does not come.
  if (feeds_stdin && options.stdin_data.empty() && options.stdin_mode == Stdin::Data) {
    close_fd(in_fd);
  }

  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    auto now = std::chrono::steady_clock::now();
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
    // Once all is fed, an OpenPipe input stays open but is no longer polled; a pipe with room is
    // always writable and would make the loop spin.
    if (in_fd >= 0 && fed < options.stdin_data.size()) {
      in_index = count;
      fds[count++] = {in_fd, POLLOUT, 0};
    }
    // The cast truncates, so 0.4 ms left would give 0 and a busy loop; the added 1 makes poll wait
    // at least one millisecond.
    int wait_ms =
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
        1;
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Takes at most one buffer per turn, so neither output starves the other. A hang-up can arrive
    // with bytes still queued, hence the stream is closed on an empty or failed read, not on
    // POLLHUP itself.
    auto drain = [&](int index, int& fd, std::string& sink) {
      if (index < 0 || (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(fd);  // a terminal's end reads EIO once the program has closed it
      }
    };
    drain(out_index, out_fd, result.out);
    drain(err_index, err_fd, result.err);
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

  int wait_status = 0;
  while (true) {
    // After a kill the wait may block, since SIGKILL cannot be caught. Otherwise it must return at
    // once, so that the deadline is still checked.
    pid_t done = ::waitpid(pid, &wait_status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0) {
      // Both streams are closed but the program has not ended: give it until the deadline.
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
      } else {
        ::usleep(1000);
      }
    }
  }
  // Closed only after the wait, so that an OpenPipe program sees no end of input while it lives.
  close_fd(in_fd);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

}  // namespace tovra::testing
