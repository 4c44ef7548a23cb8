// Work cursors: the temporary tables `c_` + member that hold a table's
// records between an exchange file and the installed table, and the
// scratch copies of installed tables. They live in work areas of the
// session's XbaseEngine, outside its transactions (a rollback of the
// installed tables leaves them as they are), with their own in-memory index
// when they carry tags.
//
// Field names of work cursors may be longer than a table file holds
// (`estado_envio_vex`); they are kept as given, so emptying a cursor
// re-creates it with the same fields and tags instead of rewriting it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xbase/field.h"
#include "xbase/index_set.h"

namespace kova {

class Session;

// Creates the cursor in a work area of its own (replacing one of that
// alias), with the tags given. The current alias is left as it was.
void makeWorkCursor(Session& session, const std::string& alias, const std::vector<xbase::FieldDef>& fields,
                    const std::vector<xbase::TagDef>& tags = {}, std::uint8_t codepage_mark = 0x03);
// Removes every row of an open cursor; its fields and tags stay.
void emptyWorkCursor(Session& session, std::string_view alias);

}  // namespace kova
