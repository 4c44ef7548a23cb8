#include "wizard/installed_tables_dbf.h"

#include "platform/codepage.h"
#include "platform/fs.h"
#include "wizard/text_rules.h"
#include "xbase/table.h"

namespace kova::wizard {
namespace x = kova::xbase;
namespace {

// A field by its name, or by the first ten characters of it, which is all a
// table file outside a container can hold of a long name.
int fieldOf(const x::Table& t, const std::string& name) {
  int i = t.fieldIndex(name);
  return i >= 0 ? i : t.requireField(name.substr(0, 10));
}

std::string text(const x::Table& t, const x::RecordBuffer& r, const char* field) {
  x::Value v = t.getValue(r, fieldOf(t, field));
  return v.isNull() ? std::string() : platform::toUtf8(v.asString(), platform::CodePage::Windows1252);
}

class DbfTables : public InstalledTables {
 public:
  explicit DbfTables(const platform::WorkingFolder& wf) : wf_(wf) {}

  void probeExclusiveUse() override {
    auto t = openTable("ejecutora", true);
    t->close();
  }

  void open() override {
    users_ = openTable("users", true);
    ejecutora_ = openTable("ejecutora", true);
    par_ope_ = openTable("par_ope", true);
  }

  std::optional<std::string> seekUser(std::string_view key) override {
    return seek(*users_, "USER_ID", key, [&](const x::RecordBuffer& r) { return text(*users_, r, "SEC_EJEC"); });
  }

  std::string processingYear() override {
    std::string year;
    par_ope_->scan([&](std::uint32_t, const x::RecordBuffer& r) {
      year = text(*par_ope_, r, "ANO_PROCESO");
      return false;
    });
    return year;
  }

  std::optional<UnitRecord> seekUnit(std::string_view key) override {
    return seek(*ejecutora_, "ANO_EJE", key, [&](const x::RecordBuffer& r) {
      return UnitRecord{text(*ejecutora_, r, "TIPO_UNIDAD"), text(*ejecutora_, r, "NOMBRE")};
    });
  }

  void close() noexcept override {
    users_.reset();
    ejecutora_.reset();
    par_ope_.reset();
  }

 private:
  std::unique_ptr<x::Table> openTable(const std::string& name, bool exclusive) {
    x::OpenOptions o;
    o.exclusive = exclusive;
    return x::Table::open(wf_.resolve("DATA\\" + name + ".dbf"), o);
  }

  // The first record in key order whose key begins with `key`.
  template <class F>
  auto seek(x::Table& t, const char* keyField, std::string_view key, F make) -> std::optional<decltype(make(t.blankRecord()))> {
    std::optional<decltype(make(t.blankRecord()))> best;
    std::string bestKey;
    t.setShowDeleted(false);
    t.scan([&](std::uint32_t, const x::RecordBuffer& r) {
      std::string k = keyOf(t, r, keyField);
      if (beginsWith(k, key) && (!best || k < bestKey)) {
        bestKey = k;
        best = make(r);
      }
      return true;
    });
    return best;
  }

  static std::string keyOf(const x::Table& t, const x::RecordBuffer& r, const char* keyField) {
    if (std::string(keyField) == "ANO_EJE") return text(t, r, "ANO_EJE") + text(t, r, "SEC_EJEC");
    return text(t, r, keyField);
  }

  platform::WorkingFolder wf_;
  std::unique_ptr<x::Table> users_, ejecutora_, par_ope_;
};

}  // namespace

InstalledTablesFactory engineTables() {
  return [](const platform::WorkingFolder& wf) -> std::unique_ptr<InstalledTables> {
    return std::make_unique<DbfTables>(wf);
  };
}

}  // namespace kova::wizard
