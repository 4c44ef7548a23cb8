/*
 * Creates in-memory work cursors in the session's engine and empties them again. Emptying reads
 * the field and tag definitions off the open cursor, closes it, and builds a fresh one through
 * makeWorkCursor, so the definitions must be collected before the close.
 */
#include "kova/exchange/xml_reader_cursor.h"

#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/session.h"
#include "xbase/cursor.h"
#include "xbase/storage.h"

namespace kova {

void makeWorkCursor(Session& s, const std::string& alias, const std::vector<xbase::FieldDef>& fields,
                    const std::vector<xbase::TagDef>& tags, std::uint8_t codepage_mark) {
  XbaseEngine& e = tableEngine(s);
  xbase::CursorOptions options;
  options.codepageMark = codepage_mark;
  e.addCursor(alias, xbase::makeCursor(alias, fields, options));
  XbaseEngine::WorkArea& a = *e.area(alias);
  // A work cursor is scratch: a rollback of the installed tables must not re-read it.
  e.transaction().remove(*a.table);
  a.table->setShowDeleted(s.deletedVisible());
  if (!tags.empty()) {
    a.indexes = xbase::IndexSet::attach(*a.table, std::make_unique<xbase::MemoryStorage>(alias + " index"), true);
    for (const xbase::TagDef& t : tags) a.indexes->createTag(t);
    // Creating tags must not leave one in force: rows come in record order until a tag is chosen.
    a.indexes->clearOrder();
  }
}

void emptyWorkCursor(Session& s, std::string_view alias) {
  XbaseEngine& e = tableEngine(s);
  XbaseEngine::WorkArea& a = openArea(s, alias);
  std::vector<xbase::FieldDef> fields;
  for (const xbase::FieldDef& f : a.table->fields())
    if (!f.system) fields.push_back(f);
  std::vector<xbase::TagDef> tags;
  if (a.indexes)
    for (const auto& info : a.indexes->tags()) {
      xbase::TagDef t;
      t.name = info.name;
      t.expression = info.expression;
      tags.push_back(t);
    }
  const std::uint8_t mark = a.table->codepageMark();
  // An owned copy, since the name is still needed after the area that the view might point into is
  // closed.
  const std::string name(alias);
  // Remembered because closing the area can change the current alias.
  const std::string current = s.currentAlias();
  e.close(name);
  makeWorkCursor(s, name, fields, tags, mark);
  s.setCurrentAlias(current);
}

}  // namespace kova
