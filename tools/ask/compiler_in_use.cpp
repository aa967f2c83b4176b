/*
 * Runs the compiler command a build would use, once for `-dumpversion` and once for `--version`,
 * and turns the two texts into a release the tables know or a reason there is none.
 * `find_compiler_in_use` picks the command and passes both outputs to `identify_compiler`, which
 * starts no process and works on the text alone. The state stays `none` unless both runs exit with
 * 0.
 */
#include "ask/compiler_in_use.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char **environ;

namespace {

// The command's standard output, run without a shell (standard input and
// errors on /dev/null); false where it cannot be run or does not exit 0.
bool output_of(const std::vector<std::string> &words, std::string &out) {
  std::vector<char *> argv;
  // The pointers borrow the strings' own storage, so `words` must stay unchanged until the spawn
  // returns.
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy made on descriptor 1 does
  // not inherit the flag and stays open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or `read` would never report end of file.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return false;
  }
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is still read but dropped, so a talkative child does not block on a
    // full pipe.
    if (out.size() < 65536) out.append(buffer, static_cast<size_t>(n));  // a version, not a book
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string first_line(const std::string &text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The major release at the start of text ("12" of "12.2.0"); -1 for none.
long major_of(const char *text) {
  if (*text < '0' || *text > '9') return -1;
  char *end = nullptr;
  const long major = strtol(text, &end, 10);
  // "12.2.0" stops at the dot and gives 12; "12abc" gives -1, as does 1000 or more.
  return (*end == '\0' || *end == '.' || *end == ' ' || *end == '-') && major < 1000 ? major : -1;
}

}  // namespace

compiler_in_use identify_compiler(const std::string &dumpversion, const std::string &version) {
  compiler_in_use found;
  const std::string line = first_line(version);
  const std::string release = first_line(dumpversion);
  const char *family = nullptr;
  long major = -1;
  const size_t clang = line.find("clang version ");
  if (clang != std::string::npos) {
    family = "clang";
    major = major_of(line.c_str() + clang + strlen("clang version "));
  } else if (version.find("Free Software Foundation") != std::string::npos) {
    // GCC's copyright line, and its first line "NAME (PKGVERSION) VERSION"
    // with the release -dumpversion says ("gcc (GCC) 13.2.1 20231205 (Red
    // Hat 13.2.1-6)" for 13): other GNU programs have the one, not the other.
    const size_t words = line.find(") ");
    // With release "13" and the line "gcc (GCC) 13.2.1", the comparison starts at "13.2.1" and
    // needs only the prefix to agree.
    if (!release.empty() && words != std::string::npos &&
        line.compare(words + 2, release.size(), release) == 0) {
      family = "gcc";
      major = major_of(release.c_str());
    }
  }
  if (family == nullptr || major < 0) {
    found.state = compiler_in_use::other_compiler;
    found.said = line.empty() ? release : line;
    return found;
  }
  const std::string name = std::string(family) + "-" + std::to_string(major);
  if (!parse_compiler(name.c_str(), found.c)) {
    found.state = compiler_in_use::other_release;
    found.said = std::string(family) + " " + (family[0] == 'g' ? release : std::to_string(major));
    return found;
  }
  found.state = compiler_in_use::known;
  return found;
}

compiler_in_use find_compiler_in_use() {
  // $CC's words as a shell splits an unquoted $CC: at blanks.
  std::vector<std::string> words;
  const char *cc = getenv("CC");
  std::string command = "cc";
  if (cc != nullptr) {
    std::string word;
    for (const char *p = cc;; ++p) {
      // The terminating null counts as a blank, so the last word is stored before the loop ends.
      // Quotes get no special treatment.
      if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\0') {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  // A `$CC` of blanks alone yields no words and falls back to `cc`, like an unset one.
  if (!words.empty()) {
    command = std::string("$CC '") + cc + "'";
  } else {
    words = {"cc"};
  }
  compiler_in_use found;
  std::string dumpversion, version;
  words.push_back("-dumpversion");
  const bool asked = output_of(words, dumpversion);
  words.back() = "--version";
  if (asked && output_of(words, version)) found = identify_compiler(dumpversion, version);
  // Set last, because the assignment from `identify_compiler` replaces the whole struct.
  found.command = command;
  return found;
}
