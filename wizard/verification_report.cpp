/*
 * Counts the records of a container's member tables and turns two such counts, one from before an
 * update and one from after, into a JSON text and a Spanish text. verificationReport pairs the two
 * lists by table name and touches no file; countTables reads the tables and
 * writeVerificationReport stores the result. A null TableCounts pointer stands for a table absent
 * on that side, while a filled unreadable marks one that is listed but could not be counted, and
 * both texts keep the two cases apart.
 */
#include "wizard/verification_report.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/json_text.h"
#include "xbase/codepage_mark.h"
#include "xbase/dbc.h"
#include "xbase/error.h"
#include "xbase/table.h"

namespace kova::wizard {
namespace x = kova::xbase;
namespace {

// The pointer leads into v, so it holds only while that vector is unchanged. Names are compared
// exactly, case included.
const TableCounts* find(const std::vector<TableCounts>& v, const std::string& table) {
  for (const auto& t : v)
    if (t.table == table) return &t;
  return nullptr;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Keeps the order of a: {A, B, C} minus {B} gives {A, C}.
std::vector<std::string> minus(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& s : a)
    if (!has(b, s)) out.push_back(s);
  return out;
}

std::string jsonList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + platform::jsonQuoted(v[i]);
  return out + "]";
}

std::string jsonCounts(const TableCounts* t) {
  if (!t) return "null";
  // A scan that broke off may have left partial numbers behind, so the reason replaces the counts.
  if (!t->unreadable.empty()) return "{\"unreadable\": " + platform::jsonQuoted(t->unreadable) + "}";
  return "{\"records\": " + std::to_string(t->records) + ", \"deleted\": " + std::to_string(t->deleted) +
         ", \"fields\": " + jsonList(t->fields) + ", \"tags\": " + jsonList(t->tags) + "}";
}

std::string textCounts(const TableCounts* t) {
  if (!t) return "-";
  if (!t->unreadable.empty()) return "ilegible";
  return std::to_string(t->records) + " registros (" + std::to_string(t->deleted) + " eliminados)";
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

std::vector<TableCounts> countTables(const std::string& native_dbc) {
  std::vector<TableCounts> out;
  if (!platform::fileExists(native_dbc)) return out;
  x::DatabaseOptions o;
  // Shared and read-only, here and for each table below, so counting claims no exclusive use of
  // the files.
  o.exclusive = false;
  o.readOnly = true;
  auto db = x::Database::open(native_dbc, o);
  const std::uint8_t mark = db->catalogueTable().codepageMark();
  for (const auto& ct : db->tables()) {
    TableCounts c;
    c.table = x::decodeText(ct.name, mark);
    // Fields and tags come from the catalogue, not from the table's own file, so even an
    // unreadable table has them and its columns can still be compared.
    for (const auto& f : ct.fields) c.fields.push_back(x::decodeText(f.name, mark));
    for (const auto& t : ct.tags) c.tags.push_back(x::decodeText(t.name, mark));
    // A failure here costs only this table its counts. An error in opening the container itself
    // reaches the caller.
    try {
      x::OpenOptions to;
      to.exclusive = false;
      to.readOnly = true;
      // The path is looked up with the name as the catalogue stores it, not with the decoded text.
      auto t = x::Table::open(db->memberPath(ct.name), to);
      c.records = t->recordCount();
      // Record numbers start at 1, and deletion is marked per record, so each one is visited. Five
      // records with two marked give records 5 and deleted 2.
      for (std::uint32_t r = 1; r <= c.records; ++r) {
        t->go(r);
        c.deleted += t->isDeleted() ? 1 : 0;
      }
    } catch (const x::XbaseError& e) {
      c.unreadable = x::decodeText(e.what(), mark);
    }
    out.push_back(std::move(c));
  }
  return out;
}

VerificationTexts verificationReport(const std::vector<TableCounts>& before, const std::vector<TableCounts>& after,
                                     const std::vector<TableDamage>& damage_after) {
  // Tables in the order of before, then those found only in after: {A, B} and {B, C} give A, B, C.
  std::vector<std::string> names;
  for (const auto* side : {&before, &after})
    for (const auto& t : *side)
      if (!has(names, t.table)) names.push_back(t.table);
  VerificationTexts r;
  r.json = "{\n  \"tables\": [";
  r.text = "Informe de verificación de la actualización\n\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const TableCounts* b = find(before, names[i]);
    const TableCounts* a = find(after, names[i]);
    // Stands in for the columns of an absent table and outlives the references bound to it. A
    // table new after the update thus reports every column as added.
    static const std::vector<std::string> kNone;
    const auto& bf = b ? b->fields : kNone;
    const auto& af = a ? a->fields : kNone;
    const auto added = minus(af, bf), dropped = minus(bf, af);
    // The comma goes before each entry except the first, since JSON allows none after the last.
    r.json += std::string(i ? "," : "") + "\n    {\"table\": " + platform::jsonQuoted(names[i]) +
              ", \"before\": " + jsonCounts(b) + ", \"after\": " + jsonCounts(a) +
              ", \"columns_added\": " + jsonList(added) + ", \"columns_removed\": " + jsonList(dropped) + "}";
    r.text += names[i] + ": antes " + textCounts(b) + ", después " + textCounts(a);
    if (!added.empty()) r.text += "; columnas agregadas: " + joined(added);
    if (!dropped.empty()) r.text += "; columnas quitadas: " + joined(dropped);
    // The text names only the tags present afterwards; the JSON carries both sides.
    if (a && a->unreadable.empty()) r.text += "; índices: " + (a->tags.empty() ? std::string("ninguno") : joined(a->tags));
    r.text += "\n";
  }
  r.json += "\n  ],\n  \"checks_after\": [";
  for (std::size_t i = 0; i < damage_after.size(); ++i)
    r.json += std::string(i ? "," : "") + "\n    {\"table\": " + platform::jsonQuoted(damage_after[i].table) +
              ", \"problem\": " + platform::jsonQuoted(damage_after[i].what) + "}";
  r.json += std::string(damage_after.empty() ? "" : "\n  ") + "]\n}\n";
  r.text += "\n";
  if (damage_after.empty()) {
    r.text += "Revisión de las tablas después de la actualización: sin problemas.\n";
  } else {
    r.text += "Revisión de las tablas después de la actualización: tablas dañadas:\n";
    for (const auto& d : damage_after) r.text += d.table + ": " + d.what + "\n";
  }
  return r;
}

std::string writeVerificationReport(const std::string& native_folder, const VerificationTexts& report) {
  const std::string json = platform::childPath(native_folder, "verificacion.json");
  const std::string text = platform::childPath(native_folder, "verificacion.txt");
  // The JSON goes first, so an error in writing the text file leaves the JSON in place.
  platform::writeWholeFileAtomic(json, report.json.data(), report.json.size());
  platform::writeWholeFileAtomic(text, report.text.data(), report.text.size());
  return text;
}

}  // namespace kova::wizard
