// A private PostgreSQL cluster for a test: initdb into a fresh folder, a
// server on a free port listening only on a socket in that folder, stopped
// and removed when the object goes. As root the server runs as the
// `postgres` user, since the server refuses to run as root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"

namespace kova::testing {

class PgCluster {
 public:
  PgCluster() {
    bin_ = findBin();
    if (bin_.empty()) return;
    dir_ = platform::makeTempDir("kova-pg-");
    asRoot_ = ::geteuid() == 0;
    if (asRoot_) run("/bin/chown", {"-R", "postgres", dir_.string()});
    if (run(bin_ + "/initdb", {"-D", (dir_ / "data").string(), "-U", "postgres", "-A", "trust", "-E", "UTF8",
                               "--no-sync", "--locale=C"}) != 0)
      return;
    std::mt19937 rng(static_cast<unsigned>(::getpid()) ^
                     static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 5 && !up_; ++attempt) {
      port_ = 20000 + static_cast<int>(rng() % 40000);
      const std::string opts = "-k " + dir_.string() + " -p " + std::to_string(port_) +
                               " -c listen_addresses='' -c fsync=off";
      if (run(bin_ + "/pg_ctl", {"-D", (dir_ / "data").string(), "-o", opts, "-l", (dir_ / "log").string(), "-w",
                                 "-t", "30", "start"}) == 0)
        up_ = true;
    }
  }
  ~PgCluster() {
    if (up_) stop();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool up() const { return up_; }
  // Why the cluster is not up, for a skip message.
  std::string why() const { return bin_.empty() ? "no PostgreSQL server installed" : "the test cluster did not start"; }
  std::string conninfo() const {
    return "host=" + dir_.string() + " port=" + std::to_string(port_) + " user=postgres dbname=postgres";
  }
  std::string url() const {
    return "postgresql://postgres@:" + std::to_string(port_) + "/postgres?host=" + dir_.string();
  }
  const std::string& bin() const { return bin_; }

  // Stops the server at once, as a crash of the database would.
  void stop() {
    run(bin_ + "/pg_ctl", {"-D", (dir_ / "data").string(), "-m", "immediate", "-w", "stop"});
    up_ = false;
  }
  void start() {
    const std::string opts = "-k " + dir_.string() + " -p " + std::to_string(port_) +
                             " -c listen_addresses='' -c fsync=off";
    up_ = run(bin_ + "/pg_ctl", {"-D", (dir_ / "data").string(), "-o", opts, "-l", (dir_ / "log").string(), "-w",
                                 "-t", "30", "start"}) == 0;
  }

  // Runs a program (as `postgres` when root) and waits; its exit code.
  int run(const std::string& program, std::vector<std::string> args) const {
    std::string prog = program;
    if (asRoot_ && program != "/bin/chown") {
      args.insert(args.begin(), {"-u", "postgres", "--", program});
      prog = "/usr/sbin/runuser";
    }
    auto p = platform::Process::start(prog, args, dir_.string());
    const auto code = p.waitFor(std::chrono::seconds(60));
    return code ? *code : -1;
  }

 private:
  static std::string findBin() {
    std::error_code ec;
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
      if (std::filesystem::exists(e.path() / "bin" / "pg_ctl")) found.push_back((e.path() / "bin").string());
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string() : found.back();
  }
  std::string bin_;
  std::filesystem::path dir_;
  bool asRoot_ = false;
  bool up_ = false;
  int port_ = 0;
};

}  // namespace kova::testing
