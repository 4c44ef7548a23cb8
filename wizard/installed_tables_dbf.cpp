/*
 * Implements the installed tables over one shared database handle and three exclusively held
 * members. open() must succeed before the seeks and processingYear(), which use the held tables
 * without testing for them. A seek positions the table through its tag, and the fields are then
 * read from that current record as UTF-8. probeExclusiveUse() and damage() don't need open().
 */
#include "wizard/installed_tables_dbf.h"

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "xbase/dbc.h"
#include "xbase/lock.h"

namespace kova::wizard {
namespace x = kova::xbase;
namespace {

// A field by its name, or by the first ten characters of it, which is all a
// table file can hold of a long name.
int fieldOf(const x::Table& t, const std::string& name) {
  // For example, "tipo_unidad" has eleven characters; if it is not found whole, "tipo_unida" is
  // looked up instead.
  int i = t.fieldIndex(name);
  return i >= 0 ? i : t.requireField(name.substr(0, 10));
}

std::string text(const x::Table& t, const char* field) {
  x::Value v = t.getValue(fieldOf(t, field));
  return v.isNull() ? std::string() : platform::toUtf8(v.asString(), platform::CodePage::Windows1252);
}

// A member open for exclusive use: the table, its index and its open lock.
struct Held {
  x::Member member;
  // Declared after the member so that it is destroyed first, while the file it refers to is still
  // open.
  std::unique_ptr<x::TableLocks> lock;
  x::Table& table() { return *member.table; }
};

class DbfTables : public InstalledTables {
 public:
  explicit DbfTables(const platform::WorkingFolder& wf) : wf_(wf) {}

  void probeExclusiveUse() override {
    openDatabase();
    auto probe = hold("ejecutora");
    // The table goes before the database it was opened from, and both are closed so that the files
    // can be copied.
    probe.reset();
    db_.reset();
  }

  std::vector<TableDamage> damage() override {
    const std::string dbc = wf_.resolve("DATA\\KOVA.DBC");
    if (!platform::fileExists(dbc)) return {};
    return checkInstallationTables(dbc);
  }

  std::vector<TableCounts> counts() override { return countTables(wf_.resolve("DATA\\KOVA.DBC")); }

  void open() override {
    // If a later table fails to open, the earlier ones stay held until close() or destruction.
    openDatabase();
    users_ = hold("users");
    ejecutora_ = hold("ejecutora");
    par_ope_ = hold("par_ope");
  }

  std::optional<std::string> seekUser(std::string_view key) override {
    if (!seek(*users_, "user_id", key)) return std::nullopt;
    return text(users_->table(), "sec_ejec");
  }

  std::string processingYear() override {
    x::Table& t = par_ope_->table();
    // On a table without records goTop() leaves eof() set, which gives the empty year.
    t.goTop();
    return t.eof() ? std::string() : text(t, "ano_proceso");
  }

  std::optional<UnitRecord> seekUnit(std::string_view key) override {
    if (!seek(*ejecutora_, "sec_ejec", key)) return std::nullopt;
    return UnitRecord{text(ejecutora_->table(), "tipo_unidad"), text(ejecutora_->table(), "nombre")};
  }

  void close() noexcept override {
    // Members are released before their database. Resetting an empty pointer does nothing, so this
    // may run after a partial open() or twice.
    users_.reset();
    ejecutora_.reset();
    par_ope_.reset();
    db_.reset();
  }

 private:
  void openDatabase() {
    x::DatabaseOptions o;
    // Only the container is shared; exclusivity comes from the lock hold() takes on each table
    // file.
    o.exclusive = false;
    db_ = x::Database::open(wf_.resolve("DATA\\KOVA.DBC"), o);
  }

  std::unique_ptr<Held> hold(const std::string& name) {
    auto h = std::make_unique<Held>();
    h->member = db_->openTable(name, true);
    platform::File* f = h->member.table->storage().file();
    // Storage that has no file behind it gets no lock.
    if (f) h->lock = std::make_unique<x::TableLocks>(*f, name, true);
    return h;
  }

  static bool seek(Held& h, const char* tag, std::string_view key) {
    if (!h.member.index)
      throw x::XbaseError(x::ErrorCode::IndexMismatch, h.table().name(), std::string("has no index tag ") + tag);
    // Keys arrive as UTF-8 but are searched as Windows-1252 bytes, the encoding text() reads the
    // fields in.
    std::string bytes = platform::fromUtf8(key, platform::CodePage::Windows1252);
    return h.member.index->seek(tag, x::Value::string(bytes));
  }

  platform::WorkingFolder wf_;
  std::unique_ptr<x::Database> db_;
  std::unique_ptr<Held> users_, ejecutora_, par_ope_;
};

}  // namespace

InstalledTablesFactory engineTables() {
  return [](const platform::WorkingFolder& wf) -> std::unique_ptr<InstalledTables> {
    return std::make_unique<DbfTables>(wf);
  };
}

}  // namespace kova::wizard
