// Small builders the demo installation is written with: files under a
// Windows-spelled path, tables with rows given as UTF-8 texts, field lists
// with the catalogue's long names.
#pragma once

#include <string>
#include <vector>

#include "xbase/dbc.h"

namespace kova::wizard::demo_build {

using Row = std::vector<std::string>;

std::string at(const std::string& base, const std::string& winpath);
void put(const std::string& base, const std::string& winpath, const std::string& content);
// Appends rows; each text converted to the field's type as the table's code page holds it.
void fill(kova::xbase::Database& db, const std::string& table, const std::vector<Row>& rows);
// Adds a member table with rows and, when `tag` is given, its primary tag.
void table(kova::xbase::Database& db, const std::string& name, const std::string& fields, const std::string& tag,
           const std::string& key, const std::vector<Row>& rows);
// "tipo_presupuesto C(2), ..." with the long names kept for the catalogue.
std::vector<kova::xbase::FieldDef> longFields(const std::string& text);

}  // namespace kova::wizard::demo_build
