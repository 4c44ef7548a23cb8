/*
 * Builds a cursor as a table on two spill storages, one for the records and one for the memos.
 */
#include "xbase/cursor.h"

namespace kova::xbase {

std::unique_ptr<Table> makeCursor(const std::string& alias, const std::vector<FieldDef>& fields,
                                  const CursorOptions& options) {
  CreateOptions c;
  c.codepageMark = options.codepageMark;
  // The lambda gets copies, so it stays valid when it outlives `options`.
  std::uint64_t limit = options.spillBytes;
  std::string folder = options.spillFolder;
  c.scratch = [limit, folder](const std::string& name) -> std::unique_ptr<Storage> {
    return std::make_unique<SpillStorage>(name, limit, folder);
  };
  return Table::createOnStorage(c.scratch(alias), c.scratch(alias + " memo"), fields, c);
}

}  // namespace kova::xbase
