// Shared pieces of the wizard tests: a temporary folder, files in it, a
// payload builder, in-memory installed tables, and a session on a scripted
// UI with a fixed clock and free space.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/workfolder.h"
#include "ui/scripted/scripted_ui.h"
#include "wizard/installed_tables.h"
#include "wizard/payload.h"
#include "wizard/wizard_session.h"

namespace kova::wizard::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  // A fresh folder of its own, also when test processes run side by side.
  TempDir() : path_(platform::makeTempDir("kova-wizard-test-")) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }
  fs::path operator/(const std::string& s) const { return path_ / s; }

 private:
  fs::path path_;
};

inline void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Names directly in a folder, sorted; folders end with '/'.
inline std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

inline Payload basicPayload() {
  Payload p;
  InstallRecord r;
  r.appname = "  KOVA  ";
  r.appvername = " KOVA 2008 ";
  r.defaultdir = " C:\\KOVA\\ ";
  r.flg_actual = 1;
  p.sys_install.push_back(r);
  return p;
}

// Installed tables held in memory; counts what the screen asks.
struct FakeTables : InstalledTables {
  struct State {
    std::vector<std::pair<std::string, std::string>> users;  // user_id, sec_ejec (key order)
    std::map<std::string, UnitRecord> units;                 // key: year + code
    std::string year = "2008";
    std::string failOn;  // "probe" or "open": throws there
    std::vector<TableDamage> damage;
    std::vector<TableCounts> counts;
    int probes = 0, opens = 0, closes = 0, checks = 0;
  };
  explicit FakeTables(State& s) : s_(s) {}
  void probeExclusiveUse() override {
    ++s_.probes;
    if (s_.failOn == "probe") throw std::runtime_error("File is in use: ejecutora.dbf");
  }
  std::vector<TableDamage> damage() override {
    ++s_.checks;
    return s_.damage;
  }
  std::vector<TableCounts> counts() override { return s_.counts; }
  void open() override {
    ++s_.opens;
    if (s_.failOn == "open") throw std::runtime_error("File does not exist: users.dbf");
  }
  std::optional<std::string> seekUser(std::string_view key) override {
    for (const auto& [id, code] : s_.users)
      if (id.rfind(std::string(key), 0) == 0) return code;
    return std::nullopt;
  }
  std::string processingYear() override { return s_.year; }
  std::optional<UnitRecord> seekUnit(std::string_view key) override {
    auto it = s_.units.lower_bound(std::string(key));
    if (it != s_.units.end() && it->first.rfind(std::string(key), 0) == 0) return it->second;
    return std::nullopt;
  }
  void close() noexcept override { ++s_.closes; }
  State& s_;
};

// A session over a scripted UI with everything a test wants to fix.
struct Harness {
  explicit Harness(Payload payload = basicPayload(), std::string systemDir = {})
      : session(std::move(payload), ui, platform::WorkingFolder(root.str(), settings(systemDir))) {
    session.clock = [this] { return now; };
    session.freeSpace = [this](const std::string&) { return free; };
    session.blockSize = [this](const std::string&) { return block; };
    session.tables = [this](const platform::WorkingFolder&) -> std::unique_ptr<InstalledTables> {
      return std::make_unique<FakeTables>(tables);
    };
    session.startUp();
    tables.users = {{"KOVAADMI", "000123"}};
    tables.units["2008000123"] = {"M", "MUNICIPALIDAD DEMO"};
  }
  platform::PathSettings settings(const std::string& systemDir) {
    platform::PathSettings s;
    s.systemDirectory = systemDir.empty() ? (root / "system").string() : systemDir;
    return s;
  }
  // A minimal installation at root/name: data folder and a few files.
  std::string install(const std::string& name = "KOVA") {
    fs::path d = root / name;
    writeFile(d / "DATA" / "users.dbf", "users");
    writeFile(d / "Sys" / "sys.txt", "sys");
    return (d).string();
  }

  TempDir root;
  ui::ScriptedUi ui;
  platform::DateTime now{2007, 6, 20, 18, 0, 0};
  std::uint64_t free = 1ULL << 40;
  std::uint64_t block = 1;
  FakeTables::State tables;
  WizardSession session;
};

}  // namespace kova::wizard::test
