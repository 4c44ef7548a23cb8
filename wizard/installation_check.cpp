/*
 * Builds the list of damaged tables by gathering raw findings per table and turning each non-empty
 * group into one TableDamage. The container comes first: its journal is recovered, it is opened
 * shared and read-only, and its catalogue table is checked. Its catalogue then supplies the
 * members to open and check in turn. Engine errors become findings, except in-use errors, which
 * leave the function as exceptions.
 */
#include "wizard/installation_check.h"

#include <algorithm>
#include <optional>

#include "platform/fs.h"
#include "platform/paths.h"
#include "xbase/codepage_mark.h"
#include "xbase/dbc.h"
#include "xbase/error.h"
#include "xbase/index_set.h"
#include "xbase/journal.h"
#include "xbase/table.h"
#include "xbase/table_check.h"

namespace kova::wizard {
namespace x = kova::xbase;
namespace {

// Collects the findings of one table, each once, in the order found.
class Findings {
 public:
  Findings(std::string table, std::uint8_t mark) : mark_(mark) { d_.table = x::decodeText(table, mark); }
  // Texts are compared after decoding, so a fault met twice, say by validate() and again on
  // opening the table, is listed once if the wording is the same.
  void add(const std::string& what) {
    std::string text = x::decodeText(what, mark_);
    if (seen_.empty() || std::find(seen_.begin(), seen_.end(), text) == seen_.end()) seen_.push_back(text);
  }
  // Moves the entry out, so it is called once, after the last add(). A table without findings adds
  // nothing, which is what keeps the result empty for a sound installation.
  void addTo(std::vector<TableDamage>& out) {
    if (seen_.empty()) return;
    for (const auto& s : seen_) d_.what += (d_.what.empty() ? "" : "; ") + s;
    out.push_back(std::move(d_));
  }

 private:
  TableDamage d_;
  std::uint8_t mark_;
  std::vector<std::string> seen_;
};

bool inUse(const x::XbaseError& e) {
  using C = x::ErrorCode;
  return e.code() == C::FileInUse || e.code() == C::FileInUseByAnother || e.code() == C::RecordInUse;
}

// What checkTable and the tags say of an open table with its index.
void checkOpen(x::Table& t, x::IndexSet* index, Findings& f) {
  // An engine error ends the checks of this table but keeps the findings already added, and the
  // caller goes on to the next table.
  try {
    for (const auto& finding : x::checkTable(t)) f.add(finding.file + ": " + finding.what);
    if (!index) return;
    std::string problem = index->check();
    if (!problem.empty()) f.add(index->file().name() + ": " + problem);
  } catch (const x::XbaseError& e) {
    if (inUse(e)) throw;
    f.add(e.what());
  }
}

}  // namespace

std::vector<TableDamage> checkInstallationTables(const std::string& native_dbc) {
  std::vector<TableDamage> out;
  const std::string dbc_name = platform::winpath::fileName(native_dbc);
  std::unique_ptr<x::Database> db;
  try {
    // Recovery must precede the open, so that the catalogue read below is the one left after the
    // rollback.
    x::Journal::recover(x::Database::journalPathFor(native_dbc));
    x::DatabaseOptions o;
    o.exclusive = false;
    o.readOnly = true;
    db = x::Database::open(native_dbc, o);
  } catch (const x::XbaseError& e) {
    if (inUse(e)) throw;
    // Without an open container there is no list of members, so this is the only entry.
    out.push_back({dbc_name, e.what()});
    return out;
  }
  const std::uint8_t mark = db->catalogueTable().codepageMark();
  {
    Findings f(dbc_name, mark);
    checkOpen(db->catalogueTable(), db->catalogueIndex(), f);
    f.addTo(out);
  }
  const auto findings = db->validate();
  for (const auto& ct : db->tables()) {
    Findings f(ct.name, mark);
    bool unopenable = false;
    for (const auto& v : findings) {
      if (v.kind == x::ValidationFinding::Kind::UnknownTableFile || v.object != ct.name) continue;
      f.add(v.message);
      // The file is already reported as missing or unreadable; opening it would only add a second
      // message for the same cause.
      unopenable |= v.kind == x::ValidationFinding::Kind::MissingTableFile ||
                    v.kind == x::ValidationFinding::Kind::UnreadableTable;
    }
    if (!unopenable) {
      try {
        x::OpenOptions o;
        o.exclusive = false;
        o.readOnly = true;
        x::Member m = db->openTable(ct.name, o);
        checkOpen(*m.table, m.index.get(), f);
      } catch (const x::XbaseError& e) {
        if (inUse(e)) throw;
        f.add(e.what());
      }
    }
    f.addTo(out);
  }
  // A relation is the child table's finding, which validate() names by its
  // child; one whose child is not listed would otherwise go unsaid.
  for (const auto& v : findings) {
    // Listed children had their relations reported in the loop above, so only unlisted ones
    // remain.
    if (v.kind != x::ValidationFinding::Kind::BrokenRelation || db->catalogue().table(v.object)) continue;
    Findings f(v.object, mark);
    f.add(v.message);
    f.addTo(out);
  }
  return out;
}

std::string damageReport(const std::vector<TableDamage>& damage) {
  std::string text = "La instalación tiene tablas dañadas; no se cambió nada:";
  for (const auto& d : damage) text += "\n" + d.table + ": " + d.what;
  return text;
}

}  // namespace kova::wizard
