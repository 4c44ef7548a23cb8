/*
 * Builds time-stamped log file names from the session's globals and appends entries to such a
 * file. The three name builders share `unitCode6`, `stamp` and the blank-trimming `text`, and take
 * `now` as an argument, so a caller must keep the name it got: a second call with a later time
 * gives another file. `registralog` holds nothing between calls; it opens, appends and closes each
 * time and turns platform::IoError into false.
 */
#include "kova/exchange/exchange_log.h"

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::exchange {

namespace {

// Undeclared globals read as empty here: a log name must never be the
// reason a failure goes unrecorded.
std::string text(const Global<std::string>& g) { return g.declared() ? text::trim(g.get()) : std::string(); }

std::string stamp(const DateTime& now) { return formatCompactDate(now) + formatCompactTime(now); }

}  // namespace

std::string unitCode6(std::string_view sec_ejec) {
  std::string code = text::trim(sec_ejec);
  // Only short codes are filled: "12" becomes "000012", seven characters stay seven, and an empty
  // code becomes "000000".
  if (code.size() < 6) code.insert(0, 6 - code.size(), '0');
  return code;
}

std::string masterDataLogName(const Globals& g, const DateTime& now) {
  return "DM_" + unitCode6(text(g.gcsec_ejec)) + text(g.gctipo_ue) + "_" + stamp(now) + "_" +
         text(g.gcversion_correo) + ".LOG";
}

std::string sendLogName(std::string_view module, const Globals& g, const DateTime& now) {
  return std::string(module) + "_" + unitCode6(text(g.gcsec_ejec)) + text(g.gctipo_ue) + "_" +
         stamp(now) + "_V" + text(g.gcversion_correo) + ".LOG";
}

std::string readerLogName(const Globals& g, const DateTime& now) {
  std::string out = "KOVA_";
  const std::string sec = text(g.gcsec_ejec);
  if (!sec.empty()) out += unitCode6(sec) + text(g.gctipo_ue) + "_";
  return out + stamp(now) + "_.LOG";
}

bool registralog(std::string_view entry, const std::string& native_path) {
  const std::string bytes = platform::fromUtf8(entry, platform::CodePage::Windows1252);
  try {
    platform::File f;
    try {
      f = platform::File::open(native_path, platform::OpenMode::ReadWrite);
    } catch (const platform::IoError& e) {
      if (e.kind() != platform::IoError::Kind::NotFound) throw;
      try {
        f = platform::File::open(native_path, platform::OpenMode::CreateNew);
      } catch (const platform::IoError& e2) {
        // Exists means the file appeared between the failed open and the create, so it is opened
        // and appended to.
        if (e2.kind() != platform::IoError::Kind::Exists) throw;
        f = platform::File::open(native_path, platform::OpenMode::ReadWrite);
      }
    }
    f.writeAt(f.size(), bytes.data(), bytes.size());
    f.close();
    return true;
  } catch (const platform::IoError&) {
    return false;
  }
}

}  // namespace kova::exchange
