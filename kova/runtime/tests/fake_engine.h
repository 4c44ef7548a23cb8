// A table engine for the run-time tests: members with their tags, work
// areas by alias, and a record of what was asked, so tests can state which
// opens, orders and buffering modes the rules produce.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kova/runtime/engine_port.h"
#include "xbase/error.h"

namespace kova::testing {

class FakeEngine : public EnginePort {
 public:
  struct Area {
    UseRequest use;
    int buffering = 1;
    int zaps = 0;
  };
  std::map<std::string, std::vector<TagInfo>> members;  // member name -> tags
  bool dbOpen = false;
  bool dbExclusive = false;
  int dbOpens = 0;
  std::map<std::string, Area> areas;  // by alias
  std::vector<std::string> log;       // "use X as A", "close A", ...
  std::string current;
  std::set<std::string> failZap;      // aliases whose zap fails

  bool databaseOpen() const override { return dbOpen; }
  void openDatabase(const std::string& path, bool exclusive) override {
    dbOpen = true;
    dbExclusive = exclusive;
    ++dbOpens;
    log.push_back("opendb " + path + (exclusive ? " exclusive" : " shared"));
  }
  void closeDatabases() override { dbOpen = false; }
  bool isMember(std::string_view t) const override { return dbOpen && members.count(std::string(t)); }
  std::vector<TagInfo> tags(std::string_view t) override { return members.at(std::string(t)); }
  void use(const UseRequest& r) override {
    areas[r.alias] = Area{r};
    current = r.alias;
    log.push_back("use " + r.table + " as " + r.alias + (r.exclusive ? " exclusive" : " shared") +
                  (r.again ? " again" : "") + (r.order.empty() ? "" : " order " + r.order));
  }
  bool isOpen(std::string_view a) const override { return areas.count(std::string(a)); }
  void select(std::string_view a) override { current = a; }
  void setBuffering(std::string_view a, int mode) override { areas.at(std::string(a)).buffering = mode; }
  void close(std::string_view a) override {
    areas.erase(std::string(a));
    log.push_back("close " + std::string(a));
  }
  void closeAll() override {
    areas.clear();
    log.push_back("closeall");
  }
  bool deletedVisible = false;
  void setDeletedVisible(bool v) override { deletedVisible = v; }
  void zap(std::string_view a) override {
    if (failZap.count(std::string(a)))
      throw xbase::XbaseError(xbase::ErrorCode::FileInUse, std::string(a), "File is in use.");
    ++areas.at(std::string(a)).zaps;
  }
};

// n tags named t1..tn, with the primary key at position `primary` (1-based; 0 none).
inline std::vector<TagInfo> tagsWithPrimaryAt(int n, int primary) {
  std::vector<TagInfo> out;
  for (int i = 1; i <= n; ++i) out.push_back({"t" + std::to_string(i), i == primary});
  return out;
}

}  // namespace kova::testing
