// Runs one command with its output and diagnostics sent to /dev/null and prints its wall time,
// peak memory and CPU time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s COMMAND [ARG...]\nprints: seconds peak_kib exit_status cpu_seconds\n",
                 argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    const int sink = ::open("/dev/null", O_WRONLY);
    const int diagnostics = ::dup(STDERR_FILENO);
    if (sink >= 0) {
      ::dup2(sink, STDOUT_FILENO);
      ::dup2(sink, STDERR_FILENO);
    }
    ::execvp(argv[1], argv + 1);
    if (diagnostics >= 0) ::dup2(diagnostics, STDERR_FILENO);
    std::perror(argv[1]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 2;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // ru_maxrss is in KiB on Linux, as /usr/bin/time's %M. CPU time (user and system, all
  // threads) is less disturbed than wall time by a busy machine.
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.6f %ld %d %.6f\n", elapsed.count(), usage.ru_maxrss, code, cpu);
  return 0;
}
