// What every command keeps alike: a full disk, a link to nothing under -r and a missing file
// are said in one wording on standard error whatever the command, and `map -o` writes into
// whatever its target is (a FIFO, a device, a link's target, a read-only file) as `sort -o`
// and shell redirection do. Each case runs as root and, when the tests run as root, as an
// unprivileged user too; the device nodes are made in a temporary directory, never the
// machine's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/tiff_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;
using morvane::testing::TiffBuilder;

constexpr uid_t kUser = 65534;  // nobody
const char* const kSetpriv = "/usr/bin/setpriv";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// What a FIFO receives until `done`: opened without waiting for a writer, so a command that
// never opens it (one that renamed a file over it) fails the case rather than hanging it.
std::string ReadFifo(const fs::path& path, const std::atomic<bool>& done) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return {};
  std::string bytes;
  char chunk[4096];
  for (;;) {
    pollfd wait{descriptor, POLLIN, 0};
    static_cast<void>(::poll(&wait, 1, 20));
    const bool ended = done;  // read before draining, so nothing written before it is missed
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (ended) {
      break;
    }
  }
  ::close(descriptor);
  return bytes;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs build/bin/morvane (as `kUser` when `asUser`, in `cwd` when given) with standard error
// captured and standard output captured too, or opened on `outPath` when given (as `>` does).
Outcome Morvane(const std::vector<std::string>& arguments, const fs::path& scratch, bool asUser,
                const std::string& outPath = {}, const fs::path& cwd = {}) {
  const std::string program = MORVANE_BINARY_DIR "/bin/morvane";
  std::vector<std::string> words;
  if (asUser) {
    words = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const fs::path outFile = scratch / "captured.out";
  const fs::path errFile = scratch / "captured.err";
  const int out = outPath.empty()
                      ? ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                      : ::open(outPath.c_str(), O_WRONLY | O_CLOEXEC);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  Outcome run;
  pid_t child = 0;
  if (out >= 0 && err >= 0 &&
      posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  if (outPath.empty()) run.out = ReadFile(outFile);
  run.err = ReadFile(errFile);
  return run;
}

// A file every command has something to say about: IFD 0's strip offsets lie past its end.
std::string Damaged() {
  TiffBuilder tiff;
  tiff.AddIfd({tiff.Short(256, {64}), tiff.Raw(273, 4, 4, 0x00FFFFF0)});
  tiff.AddIfd({tiff.Short(257, {48})});
  return tiff.str();
}

// One case, set up in its own directory `dir` (the fixture is dir/file.tif).
struct Case {
  std::vector<std::string> arguments;
  std::string stdoutTo;  // a path standard output is opened on, or empty: captured
  int status = 0;
  std::string err;        // expected in standard error; empty: standard error is empty
  bool outEmpty = false;  // nothing on standard output
  std::function<void(const Outcome&)> check;  // further checks after the run
  // Reads a FIFO while the command runs, until `done` (the command has ended).
  std::function<std::string(const std::atomic<bool>& done)> reader;
};

struct Row {
  std::string name;
  bool needsRoot = false;  // makes a device node
  std::function<Case(const fs::path& dir, bool asUser)> make;
};

const std::vector<std::vector<std::string>> kBatchForms = {{"dump"},    {"dump", "--json"},
                                                           {"inspect"}, {"inspect", "--json"},
                                                           {"check"},   {"check", "--json"}};

void MakeNode(const fs::path& path, unsigned major, unsigned minor) {
  ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(major, minor)), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
}

bool IsCharDevice(const fs::path& path, unsigned major, unsigned minor) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
         ::major(status.st_rdev) == major && ::minor(status.st_rdev) == minor;
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::vector<Row> Rows(const std::string& page) {
  std::vector<Row> rows;
  // A full disk: a c 1 7 node (the semantics of /dev/full) as standard output.
  // "@" stands for the fixture.
  std::vector<std::vector<std::string>> writers;
  for (std::vector<std::string> form : kBatchForms) {
    form.push_back("@");
    writers.push_back(form);
  }
  writers.push_back({"map", "@", "-o", "-"});
  writers.push_back({"typelib"});
  writers.push_back({"call", "TIFFTagName(256)"});
  writers.push_back({"--help"});
  writers.push_back({"check", "--help"});
  writers.push_back({"map", "--help"});
  writers.push_back({"--version"});
  for (const auto& form : writers) {
    std::string name = "full disk:";
    for (const std::string& word : form) name += " " + word;
    rows.push_back({name, true, [form](const fs::path& dir, bool) {
                      Case c;
                      for (const std::string& word : form) {
                        c.arguments.push_back(word == "@" ? (dir / "file.tif").string() : word);
                      }
                      MakeNode(dir / "full", 1, 7);
                      c.stdoutTo = (dir / "full").string();
                      c.status = 1;
                      c.err = "morvane: cannot write the output: No space left on device\n";
                      return c;
                    }});
  }
  rows.push_back(
      {"full disk: map -o FULL", true, [](const fs::path& dir, bool) {
         Case c;
         MakeNode(dir / "full", 1, 7);
         c.arguments = {"map", (dir / "file.tif").string(), "-o", (dir / "full").string()};
         c.status = 1;
         c.err =
             "morvane: " + (dir / "full").string() + ": cannot write: No space left on device\n";
         c.outEmpty = true;
         c.check = [dir](const Outcome&) {
           EXPECT_TRUE(IsCharDevice(dir / "full", 1, 7)) << "never renamed over";
         };
         return c;
       }});

  // A link to nothing in a directory, serial and parallel.
  for (const auto& form : kBatchForms) {
    for (const bool parallel : {false, true}) {
      std::string name = "dangling link:";
      for (const std::string& word : form) name += " " + word;
      name += parallel ? " -r -j 2" : " -r";
      rows.push_back({name, false, [form, parallel](const fs::path& dir, bool) {
                        fs::create_directory(dir / "tree");
                        fs::copy_file(dir / "file.tif", dir / "tree" / "good.tif");
                        fs::create_symlink(dir / "nowhere.tif", dir / "tree" / "broken.tif");
                        Case c;
                        c.arguments = form;
                        c.arguments.push_back("-r");
                        if (parallel) c.arguments.insert(c.arguments.end(), {"-j", "2"});
                        c.arguments.push_back((dir / "tree").string());
                        c.status = 1;
                        c.err = "morvane: " + (dir / "tree" / "broken.tif").string() +
                                ": cannot read: the link leads nowhere (No such file or "
                                "directory)\n";
                        return c;
                      }});
    }
  }

  // A missing file: said on standard error by every command, whatever goes to standard output.
  std::vector<std::vector<std::string>> readers = kBatchForms;
  readers.push_back({"map"});
  for (const auto& form : readers) {
    std::string name = "missing file:";
    for (const std::string& word : form) name += " " + word;
    rows.push_back({name, false, [form](const fs::path& dir, bool) {
                      Case c;
                      c.arguments = form;
                      c.arguments.push_back((dir / "nosuch.tif").string());
                      if (form[0] == "map") {
                        c.arguments.insert(c.arguments.end(), {"-o", (dir / "x.html").string()});
                        c.outEmpty = true;
                        c.check = [dir](const Outcome&) {
                          EXPECT_FALSE(fs::exists(dir / "x.html"));
                        };
                      }
                      c.status = 1;
                      c.err = "morvane: " + (dir / "nosuch.tif").string() +
                              ": cannot read: No such file or directory\n";
                      return c;
                    }});
  }

  // map -o into what the name refers to.
  const auto mapTo = [](const fs::path& dir, const fs::path& target) {
    // The fixture by a relative name, so every case's page is the same (it names the file).
    static_cast<void>(dir);
    return std::vector<std::string>{"map", "file.tif", "-o", target.string()};
  };
  const std::string wrote = "wrote ";
  rows.push_back({"map -o regular file: replaced atomically, mode kept", false,
                  [=](const fs::path& dir, bool) {
                    WriteFile(dir / "out.html", "old", 0640);
                    struct stat before {};
                    ::stat((dir / "out.html").c_str(), &before);
                    Case c;
                    c.arguments = mapTo(dir, dir / "out.html");
                    c.err = wrote + (dir / "out.html").string() + "\n";
                    c.outEmpty = true;
                    c.check = [=](const Outcome&) {
                      EXPECT_EQ(ReadFile(dir / "out.html"), page);
                      EXPECT_EQ(ModeOf(dir / "out.html"), 0640u);
                      struct stat after {};
                      ::stat((dir / "out.html").c_str(), &after);
                      EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed into place";
                      for (const auto& entry : fs::directory_iterator(dir)) {
                        EXPECT_FALSE(entry.path().filename().string().starts_with(".~"))
                            << "temporary file left: " << entry.path();
                      }
                    };
                    return c;
                  }});
  rows.push_back(
      {"map -o new file: created, mode by the umask", false, [=](const fs::path& dir, bool) {
         Case c;
         c.arguments = mapTo(dir, dir / "new.html");
         c.err = wrote + (dir / "new.html").string() + "\n";
         c.outEmpty = true;
         c.check = [=](const Outcome&) {
           EXPECT_EQ(ReadFile(dir / "new.html"), page);
           EXPECT_EQ(ModeOf(dir / "new.html"), 0644u);  // umask 022
         };
         return c;
       }});
  rows.push_back(
      {"map -o symbolic link: target replaced, link kept", false, [=](const fs::path& dir, bool) {
         fs::create_directory(dir / "pages");
         WriteFile(dir / "pages" / "target.html", "old", 0600);
         fs::create_symlink("pages/target.html", dir / "link.html");
         Case c;
         c.arguments = mapTo(dir, dir / "link.html");
         c.err = wrote + (dir / "link.html").string() + "\n";
         c.outEmpty = true;
         c.check = [=](const Outcome&) {
           EXPECT_TRUE(fs::is_symlink(dir / "link.html"));
           std::error_code error;
           EXPECT_EQ(fs::read_symlink(dir / "link.html", error), "pages/target.html");
           EXPECT_EQ(ReadFile(dir / "pages" / "target.html"), page);
           EXPECT_EQ(ModeOf(dir / "pages" / "target.html"), 0600u);
         };
         return c;
       }});
  rows.push_back({"map -o chain of relative links: the last target replaced", false,
                  [=](const fs::path& dir, bool) {
                    fs::create_directories(dir / "a" / "b");
                    WriteFile(dir / "a" / "b" / "page.html", "old", 0640);
                    fs::create_symlink("b/page.html", dir / "a" / "hop.html");
                    fs::create_symlink("a/hop.html", dir / "first.html");
                    Case c;
                    c.arguments = mapTo(dir, dir / "first.html");
                    c.err = wrote + (dir / "first.html").string() + "\n";
                    c.outEmpty = true;
                    c.check = [=](const Outcome&) {
                      EXPECT_TRUE(fs::is_symlink(dir / "first.html"));
                      EXPECT_TRUE(fs::is_symlink(dir / "a" / "hop.html"));
                      EXPECT_EQ(ReadFile(dir / "a" / "b" / "page.html"), page);
                      EXPECT_EQ(ModeOf(dir / "a" / "b" / "page.html"), 0640u);
                    };
                    return c;
                  }});
  rows.push_back({"map -o directory: refused", false, [=](const fs::path& dir, bool) {
                    fs::create_directory(dir / "pages");
                    Case c;
                    c.arguments = mapTo(dir, dir / "pages");
                    c.status = 1;
                    c.err =
                        "morvane: " + (dir / "pages").string() + ": cannot write: Is a directory\n";
                    c.outEmpty = true;
                    c.check = [=](const Outcome&) { EXPECT_TRUE(fs::is_empty(dir / "pages")); };
                    return c;
                  }});
  rows.push_back({"map -o dangling link: its target created, link kept", false,
                  [=](const fs::path& dir, bool) {
                    fs::create_symlink("made.html", dir / "dangling.html");
                    Case c;
                    c.arguments = mapTo(dir, dir / "dangling.html");
                    c.err = wrote + (dir / "dangling.html").string() + "\n";
                    c.outEmpty = true;
                    c.check = [=](const Outcome&) {
                      EXPECT_TRUE(fs::is_symlink(dir / "dangling.html"));
                      EXPECT_EQ(ReadFile(dir / "made.html"), page);
                    };
                    return c;
                  }});
  rows.push_back(
      {"map -o FIFO: written in place", false, [=](const fs::path& dir, bool) {
         EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
         Case c;
         c.arguments = mapTo(dir, dir / "fifo");
         c.err = wrote + (dir / "fifo").string() + "\n";
         c.outEmpty = true;
         c.reader = [dir](const std::atomic<bool>& done) { return ReadFifo(dir / "fifo", done); };
         c.check = [dir](const Outcome&) {
           struct stat status {};
           EXPECT_TRUE(::lstat((dir / "fifo").c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
         };
         return c;
       }});
  rows.push_back({"map -o device (c 1 3): written in place", true, [=](const fs::path& dir, bool) {
                    MakeNode(dir / "null", 1, 3);
                    Case c;
                    c.arguments = mapTo(dir, dir / "null");
                    c.err = wrote + (dir / "null").string() + "\n";
                    c.outEmpty = true;
                    c.check = [dir](const Outcome&) {
                      EXPECT_TRUE(IsCharDevice(dir / "null", 1, 3));
                    };
                    return c;
                  }});
  // A read-only file: what `>` and `sort -o` do. Refused to a user who may not write it
  // (content and mode untouched); root may, and replaces it keeping its mode.
  rows.push_back({"map -o read-only file", false, [=](const fs::path& dir, bool asUser) {
                    WriteFile(dir / "ro.html", "old", 0444);
                    Case c;
                    c.arguments = mapTo(dir, dir / "ro.html");
                    c.outEmpty = true;
                    const bool refused = asUser || ::geteuid() != 0;
                    c.status = refused ? 1 : 0;
                    c.err = refused ? "morvane: " + (dir / "ro.html").string() +
                                          ": cannot write: Permission denied\n"
                                    : wrote + (dir / "ro.html").string() + "\n";
                    c.check = [=](const Outcome&) {
                      EXPECT_EQ(ReadFile(dir / "ro.html"), refused ? "old" : page);
                      EXPECT_EQ(ModeOf(dir / "ro.html"), 0444u);
                    };
                    return c;
                  }});
  rows.push_back({"map -o -: standard output", false, [=](const fs::path& dir, bool) {
                    Case c;
                    c.arguments = mapTo(dir, "-");
                    c.check = [=](const Outcome& run) { EXPECT_EQ(run.out, page); };
                    return c;
                  }});
  return rows;
}

TEST(Conventions, EveryCommandAlike) {
  ::umask(022);
  const TempDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  WriteFile(scratch.path() / "file.tif", Damaged(), 0644);
  const Outcome reference =
      Morvane({"map", "file.tif", "-o", "-"}, scratch.path(), false, {}, scratch.path());
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string page = reference.out;

  const bool root = ::geteuid() == 0;
  const bool setpriv = root && ::access(kSetpriv, X_OK) == 0;
  // A build inside a directory only its owner may enter cannot run as anyone else.
  const bool user = setpriv && Morvane({"--version"}, scratch.path(), true).status == 0;
  if (!root) {
    std::cout << "skipped: the cases that make a device node (mknod needs root), and the runs "
                 "as another user\n";
  } else if (!setpriv) {
    std::cout << "skipped: the runs as an unprivileged user (" << kSetpriv << " is missing)\n";
  } else if (!user) {
    std::cout << "skipped: the runs as an unprivileged user (uid " << kUser
              << " cannot run " MORVANE_BINARY_DIR
                 "/bin/morvane: a directory on its way is "
                 "closed to it)\n";
  }
  int index = 0;
  for (const Row& row : Rows(page)) {
    for (const bool asUser : {false, true}) {
      if ((asUser && !user) || (row.needsRoot && !root)) continue;
      SCOPED_TRACE(row.name + (asUser ? " (as a user)" : root ? " (as root)" : ""));
      const fs::path dir = scratch.path() / ("case" + std::to_string(++index));
      fs::create_directory(dir);
      fs::copy_file(scratch.path() / "file.tif", dir / "file.tif");
      // The page records the file's modification time: the copy keeps it, so pages match.
      fs::last_write_time(dir / "file.tif", fs::last_write_time(scratch.path() / "file.tif"));
      Case c = row.make(dir, asUser);
      if (asUser) {
        // The user's own directory, holding files of its own.
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
          ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
        }
        ASSERT_EQ(::chown(dir.c_str(), kUser, kUser), 0);
      }
      std::string read;
      std::thread reader;
      std::atomic<bool> done{false};
      if (c.reader) reader = std::thread([&] { read = c.reader(done); });
      const Outcome run = Morvane(c.arguments, scratch.path(), asUser, c.stdoutTo, dir);
      done = true;
      if (reader.joinable()) {
        reader.join();
        EXPECT_EQ(read, page);
      }
      EXPECT_EQ(run.status, c.status) << run.err;
      if (c.err.empty()) {
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
      }
      if (c.outEmpty) {
        EXPECT_EQ(run.out, "");
      }
      try {
        if (c.check) c.check(run);
      } catch (const std::exception& error) {  // one case's surprise, not the end of the table
        ADD_FAILURE() << error.what();
      }
    }
  }
}

// Text with its markup and line breaks taken out, for comparing the same words across a
// program's help, a README and a man page.
std::string Words(const std::string& text) {
  // By hand rather than std::regex, which GCC 12 warns about under the sanitizers.
  std::string words;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'f' && i + 2 < text.size() &&
          std::string_view("BIRP").find(text[i + 2]) != std::string_view::npos) {
        i += 2;  // a font change
        continue;
      }
      if (next == '-') {
        words += '-';
        ++i;
        continue;
      }
    }
    if (c == '`') continue;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (words.empty() || words.back() != ' ') words += ' ';
      continue;
    }
    words += c;
  }
  return words;
}

// Each command's --help states its exit statuses; README and the man page say the same.
TEST(Conventions, ExitStatusesInHelpReadmeAndManPage) {
  const TempDir scratch;
  const std::string readme = Words(ReadFile(MORVANE_SOURCE_DIR "/README.md"));
  const std::string man = Words(ReadFile(MORVANE_BINARY_DIR "/share/man/man1/morvane.1"));
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(man.empty());
  for (const char* command : {"dump", "inspect", "check", "map", "call", "register", "unregister",
                              "registered", "typelib"}) {
    SCOPED_TRACE(command);
    const Outcome help = Morvane({command, "--help"}, scratch.path(), false);
    EXPECT_EQ(help.status, 0);
    const std::size_t at = help.out.find("Exit status: ");
    ASSERT_NE(at, std::string::npos) << help.out;
    const std::string statuses = Words(help.out.substr(at, help.out.find('\n', at) - at));
    EXPECT_NE(readme.find(statuses), std::string::npos) << "README lacks: " << statuses;
    EXPECT_NE(man.find(statuses), std::string::npos) << "man page lacks: " << statuses;
  }
}

}  // namespace
