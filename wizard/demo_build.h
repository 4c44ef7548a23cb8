// Small builders the demo installation is written with: files under a
// Windows-spelled path, tables with rows given as UTF-8 texts, field lists
// with the catalogue's long names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xbase/dbc.h"

namespace kova::wizard::demo_build {

using Row = std::vector<std::string>;

std::string at(const std::string& base, const std::string& winpath);
void put(const std::string& base, const std::string& winpath, const std::string& content);
// Appends rows; each text converted to the field's type as the table's code page holds it.
void fill(kova::xbase::Database& db, const std::string& table, const std::vector<Row>& rows);
// Rows given by field (the catalogue's long names): fields a row leaves out
// stay blank (null where the field takes null); a field the table lacks is
// skipped, so an area may add rows to a table another area defines.
// `deleted` marks the rows deleted.
using NamedRow = std::vector<std::pair<std::string, std::string>>;
void fillNamed(kova::xbase::Database& db, const std::string& table, const std::vector<NamedRow>& rows,
               bool deleted = false);
// Sets fields of record `recno` (1-based) by name, as fillNamed does.
void setNamed(kova::xbase::Database& db, const std::string& table, std::uint32_t recno, const NamedRow& values);
// Adds a member table with rows and, when `tag` is given, its primary tag.
void table(kova::xbase::Database& db, const std::string& name, const std::string& fields, const std::string& tag,
           const std::string& key, const std::vector<Row>& rows);
// "tipo_presupuesto C(2), ..." with the long names kept for the catalogue.
std::vector<kova::xbase::FieldDef> longFields(const std::string& text);

}  // namespace kova::wizard::demo_build
