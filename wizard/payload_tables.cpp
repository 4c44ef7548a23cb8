/*
 * Converts a Payload to four DBF tables and back. writePayloadTables validates first, then
 * writeTable creates each table while Row fills and appends its records; readPayloadTables scans
 * each table through readTable, decodes the columns with textOf, numOf and bytesOf, and validates
 * the result. Text is UTF-8 in memory and Windows-1252 on disk. Column names occur in both
 * directions and table names also in payloadTableFiles, so they must be changed together. Failures
 * leave as PayloadError with the table's name.
 */
#include "wizard/payload_tables.h"

#include <functional>
#include <memory>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "wizard/text_rules.h"
#include "xbase/error.h"
#include "xbase/field.h"
#include "xbase/table.h"

namespace kova::wizard {
namespace x = kova::xbase;
using platform::CodePage;

namespace {

// The mark in the table header that declares Windows-1252. It has to agree with the code page that
// Row::text and textOf convert with, since those conversions do not consult the mark.
constexpr std::uint8_t kCp1252Mark = 0x03;

x::FieldDef text(const char* name, int width) { return x::makeField(name, 'C', width); }
// Two characters wide without decimals, so values from -9 to 99 fit.
x::FieldDef number(const char* name) { return x::makeField(name, 'N', 2, 0); }
x::FieldDef bytes(const char* name) {
  x::FieldDef f = x::makeField(name, 'M');
  // File contents are raw bytes, not text in the table's code page, and the memo is marked
  // accordingly.
  f.binary = true;
  return f;
}

std::string tablePath(const std::string& folder, const std::string& table) {
  return platform::resolvePath(folder, table + ".dbf");
}

// Writes one table; `fill` appends its records.
void writeTable(const std::string& folder, const std::string& name, const std::vector<x::FieldDef>& fields,
                const std::function<void(x::Table&)>& fill) {
  try {
    x::CreateOptions opts;
    opts.codepageMark = kCp1252Mark;
    auto t = x::Table::create(tablePath(folder, name), fields, opts);
    fill(*t);
    t->close();
  } catch (const PayloadError&) {
    // Errors raised by Row already name the table, record and field; they pass unchanged so that
    // the table prefix is not added twice.
    throw;
  } catch (const std::exception& e) {
    throw PayloadError("payload table " + name + ": " + e.what());
  }
}

// Builds one record by chained calls. It starts from a blank record, each setter fills one column
// of the private buffer, and nothing reaches the table until append. A setter that throws
// therefore leaves no partial row behind. The table is held by reference and must outlive the Row.
class Row {
 public:
  Row(x::Table& t, const std::string& table) : t_(t), table_(table), rec_(t.blankRecord()) {}
  Row& text(const char* field, const std::string& utf8) {
    bool lost = false;
    std::string b = platform::fromUtf8(utf8, CodePage::Windows1252, &lost);
    int i = t_.requireField(field);
    if (lost) fail(field, "\"" + utf8 + "\" has characters Windows-1252 cannot hold");
    // The width is compared after conversion, when each character takes one byte. A NOMBRE of 100
    // ñ is 200 bytes in UTF-8 but 100 here, and fits its column of 100. Longer text is refused
    // rather than cut, because a shortened file name would be a different name.
    if (static_cast<int>(b.size()) > t_.field(i).width)
      fail(field, "\"" + utf8 + "\" is longer than " + std::to_string(t_.field(i).width) + " characters");
    t_.setValue(rec_, i, x::Value::string(b));
    return *this;
  }
  Row& num(const char* field, long long n) {
    t_.setValue(rec_, t_.requireField(field), x::Value::number(n));
    return *this;
  }
  Row& blob(const char* field, const std::vector<std::uint8_t>& data) {
    // The string serves as a byte container: it is built from a range, so zero bytes are kept, and
    // no code page conversion is applied.
    t_.setValue(rec_, t_.requireField(field), x::Value::string(std::string(data.begin(), data.end())));
    return *this;
  }
  void append() { t_.appendRecord(rec_); }

 private:
  [[noreturn]] void fail(const char* field, const std::string& why) {
    // The failing record has not been appended yet, hence the + 1: with two rows stored, the
    // message says record 3.
    throw PayloadError("payload table " + table_ + ", record " + std::to_string(t_.recordCount() + 1) +
                       ", field " + field + ": " + why);
  }
  x::Table& t_;
  std::string table_;
  x::RecordBuffer rec_;
};

// Reads every visible record of a table in file order.
void readTable(const std::string& folder, const std::string& name,
               const std::function<void(const x::Table&, const x::RecordBuffer&)>& each) {
  std::string path = tablePath(folder, name);
  // Checked before the try block so that an absent table is reported as missing, not as damaged.
  if (!platform::fileExists(path)) throw PayloadError("payload table " + name + " is missing");
  try {
    x::OpenOptions opts;
    opts.exclusive = false;
    opts.readOnly = true;
    auto t = x::Table::open(path, opts);
    // Must be set before the scan, so that rows marked deleted do not return as payload records.
    t->setShowDeleted(false);
    t->scan([&](std::uint32_t, const x::RecordBuffer& r) {
      each(*t, r);
      // Returning true asks the scan to go on to the next record.
      return true;
    });
  } catch (const PayloadError&) {
    throw;
  } catch (const std::exception& e) {
    throw PayloadError("payload table " + name + " is damaged: " + e.what());
  }
}

std::string textOf(const x::Table& t, const x::RecordBuffer& r, const char* field) {
  x::Value v = t.getValue(r, t.requireField(field));
  // Fixed-width columns come back padded with blanks, which rtrim removes; trailing blanks in the
  // original text are lost with them. Leading blanks stay. A null column reads as empty text.
  return v.isNull() ? std::string() : rtrim(platform::toUtf8(v.asString(), CodePage::Windows1252));
}

long long numOf(const x::Table& t, const x::RecordBuffer& r, const char* field) {
  x::Value v = t.getValue(r, t.requireField(field));
  return v.isNull() ? 0 : v.asDecimal().toInt64();
}

std::vector<std::uint8_t> bytesOf(const x::Table& t, const x::RecordBuffer& r, const char* field) {
  x::Value v = t.getValue(r, t.requireField(field));
  if (v.isNull()) return {};
  const std::string& s = v.asString();
  // Copies the bytes out, since s refers into the local value v, which ends with the function.
  return {s.begin(), s.end()};
}

}  // namespace

const std::vector<std::string>& payloadTableFiles() {
  // The zip is built from this list alone. A table written below but not listed here would be left
  // out of the archive, and loading would then fail with "is missing"; a table with a memo column
  // needs its .fpt listed as well.
  static const std::vector<std::string> kFiles = {
      "sys_install.dbf", "sys_archivos_comunes.dbf", "sys_archivos_comunes.fpt",
      "sys_xue.dbf",     "sys_xue.fpt",              "sys_empaquetados.dbf"};
  return kFiles;
}

void writePayloadTables(const Payload& p, const std::string& folder) {
  // Runs before the first table is created, so a refused payload leaves the folder untouched.
  validatePayload(p);
  writeTable(folder, "sys_install",
             {text("APPNAME", 60), text("APPVERNAME", 60), text("DEFAULTDIR", 120), number("FLG_ACTUAL"),
              number("FLG_GENERA"), number("FLG_XML"), number("FLG_TXT"), number("FLG_UEPLI")},
             [&](x::Table& t) {
               // An empty list still produces its table, with no records. That matters because
               // readTable treats an absent file as an error.
               for (const auto& r : p.sys_install)
                 Row(t, "sys_install")
                     .text("APPNAME", r.appname)
                     .text("APPVERNAME", r.appvername)
                     .text("DEFAULTDIR", r.defaultdir)
                     .num("FLG_ACTUAL", r.flg_actual)
                     .num("FLG_GENERA", r.flg_genera)
                     .num("FLG_XML", r.flg_xml)
                     .num("FLG_TXT", r.flg_txt)
                     .num("FLG_UEPLI", r.flg_uepli)
                     .append();
             });
  writeTable(folder, "sys_archivos_comunes",
             {text("NOMBRE", 100), bytes("ARCHIVO"), text("EXTENSION", 20), text("TIPO_UE", 1)}, [&](x::Table& t) {
               for (const auto& r : p.sys_archivos_comunes)
                 Row(t, "sys_archivos_comunes")
                     .text("NOMBRE", r.nombre)
                     .blob("ARCHIVO", r.archivo)
                     .text("EXTENSION", r.extension)
                     .text("TIPO_UE", r.tipo_ue)
                     .append();
             });
  writeTable(folder, "sys_xue", {text("NOMBRE", 100), bytes("ARCHIVO"), text("TIPO_UE", 1), text("SEC_EJEC", 6)},
             [&](x::Table& t) {
               for (const auto& r : p.sys_xue)
                 Row(t, "sys_xue")
                     .text("NOMBRE", r.nombre)
                     .blob("ARCHIVO", r.archivo)
                     .text("TIPO_UE", r.tipo_ue)
                     .text("SEC_EJEC", r.sec_ejec)
                     .append();
             });
  writeTable(folder, "sys_empaquetados",
             {text("EXTENSION", 40), text("TIPO_ARCH", 20), text("FLAG_XML", 1), text("DESTINO", 80)},
             [&](x::Table& t) {
               for (const auto& r : p.sys_empaquetados)
                 Row(t, "sys_empaquetados")
                     .text("EXTENSION", r.extension)
                     .text("TIPO_ARCH", r.tipo_arch)
                     .text("FLAG_XML", r.flag_xml)
                     .text("DESTINO", r.destino)
                     .append();
             });
}

Payload readPayloadTables(const std::string& folder) {
  Payload p;
  readTable(folder, "sys_install", [&](const x::Table& t, const x::RecordBuffer& r) {
    InstallRecord i;
    i.appname = textOf(t, r, "APPNAME");
    i.appvername = textOf(t, r, "APPVERNAME");
    i.defaultdir = textOf(t, r, "DEFAULTDIR");
    i.flg_actual = numOf(t, r, "FLG_ACTUAL");
    i.flg_genera = numOf(t, r, "FLG_GENERA");
    i.flg_xml = numOf(t, r, "FLG_XML");
    i.flg_txt = numOf(t, r, "FLG_TXT");
    i.flg_uepli = numOf(t, r, "FLG_UEPLI");
    p.sys_install.push_back(std::move(i));
  });
  readTable(folder, "sys_archivos_comunes", [&](const x::Table& t, const x::RecordBuffer& r) {
    // Filled by position, so the order must follow the members of CommonFile. Swapping two text
    // columns would still compile and put the values in the wrong fields; the same holds for
    // UnitFile and PlacementRule below.
    p.sys_archivos_comunes.push_back(
        {textOf(t, r, "NOMBRE"), bytesOf(t, r, "ARCHIVO"), textOf(t, r, "EXTENSION"), textOf(t, r, "TIPO_UE")});
  });
  readTable(folder, "sys_xue", [&](const x::Table& t, const x::RecordBuffer& r) {
    p.sys_xue.push_back(
        {textOf(t, r, "NOMBRE"), bytesOf(t, r, "ARCHIVO"), textOf(t, r, "TIPO_UE"), textOf(t, r, "SEC_EJEC")});
  });
  readTable(folder, "sys_empaquetados", [&](const x::Table& t, const x::RecordBuffer& r) {
    p.sys_empaquetados.push_back(
        {textOf(t, r, "EXTENSION"), textOf(t, r, "TIPO_ARCH"), textOf(t, r, "FLAG_XML"), textOf(t, r, "DESTINO")});
  });
  // Checked again after reading, because the tables may not have come from writePayloadTables. The
  // record number in a refusal counts the records read, so deleted rows before it are not
  // included.
  validatePayload(p);
  return p;
}

}  // namespace kova::wizard
