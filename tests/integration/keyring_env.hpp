// A private key store for one test: its own session bus (no service
// activation, so nothing starts that the test did not start) and, on demand,
// a gnome-keyring-daemon on it, with their own HOME and XDG directories. Both
// daemons are children of the test and are stopped by pid.
#pragma once

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lodestar::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
};

// Runs a program to its end with `input` on stdin; stderr goes to `log`.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                                 const std::string& log = "/dev/null") {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) dup2(err, 2);
    close(in[1]);
    close(out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  ProcessResult r;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A daemon started in the background; stdin is fed `input` then closed.
inline pid_t start_daemon(const std::vector<std::string>& argv, const std::string& input,
                          const std::string& log) {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    close(in[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  return pid;
}

inline void stop_daemon(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

class KeyringEnv {
 public:
  KeyringEnv() {
    char tmpl[] = "/tmp/lodestar-kr-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    chmod((dir_ / "run").c_str(), 0700);
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                             "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* v = std::getenv(name))
        saved_.emplace_back(name, std::string(v));
      else
        saved_.emplace_back(name, std::nullopt);
    }
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "home" / ".local" / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "home" / ".config").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Never the developer's own bus, even before a bus is started here.
    use_missing_bus();
  }

  ~KeyringEnv() {
    stop_keyring();
    stop_daemon(bus_pid_);
    // libdbus reads the bus address once per process; forget it for the next test.
    dbus_shutdown();
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::filesystem::remove_all(dir_);
  }

  KeyringEnv(const KeyringEnv&) = delete;
  KeyringEnv& operator=(const KeyringEnv&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string log() const { return (dir_ / "daemons.log").string(); }

  void use_missing_bus() {
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "nobus").string()).c_str(), 1);
  }

  // A session bus with nothing on it.
  bool start_bus() {
    std::filesystem::path socket = dir_ / "run" / "bus";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    bus_pid_ = start_daemon(
        {"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"},
        "", log());
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    return wait_until([&] { return std::filesystem::exists(socket); });
  }

  // gnome-keyring on the bus: unlocked (a login collection is created on a
  // fresh home), or locked when restarted on an existing home without --unlock.
  bool start_keyring(bool unlock) {
    std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground",
                                     "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    keyring_pid_ = start_daemon(argv, unlock ? "test" : "", log());
    return wait_until([] { return secrets_owned(); });
  }

  void stop_keyring() { stop_daemon(keyring_pid_); }

  bool start_bus_and_keyring() { return start_bus() && start_keyring(true); }

  ProcessResult secret_tool(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {"secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input, log());
  }

 private:
  template <class Pred>
  static bool wait_until(Pred ready) {
    for (int i = 0; i < 200; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static bool secrets_owned() {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    bool owned = false;
    if (c != nullptr) {
      dbus_connection_set_exit_on_disconnect(c, FALSE);
      owned = dbus_bus_name_has_owner(c, "org.freedesktop.secrets", &err);
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
    dbus_error_free(&err);
    return owned;
  }

  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace lodestar::testing
