// The payload: the four small tables the wizard carries and installs from.
// Records keep their stored order (deleted ones are not part of it); texts
// are UTF-8 here, converted from the tables' code page when read. A Payload
// is plain data: reading one from the program file is payload_archive.h,
// checking it is validatePayload below.
//
// validatePayload refuses, with a PayloadError naming the table, the record
// and the field, every name that could make a write land outside the folder
// meant for it: a file name with a separator, a drive, "." or "..", a target
// sub-folder that is absolute or climbs, a pattern with a folder part.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova::wizard {

class PayloadError : public std::runtime_error {
 public:
  enum class Kind {
    Invalid,  // a table, record or name that is not as the wizard needs it
    Missing,  // the program carries no payload at all
    Damaged,  // a payload is there but cannot be read back whole
  };
  explicit PayloadError(const std::string& what) : PayloadError(Kind::Invalid, what) {}
  PayloadError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct InstallRecord {  // sys_install
  std::string appname, appvername, defaultdir;
  long long flg_actual = 0, flg_genera = 0, flg_xml = 0, flg_txt = 0, flg_uepli = 0;
};

struct CommonFile {  // sys_archivos_comunes
  std::string nombre;
  std::vector<std::uint8_t> archivo;
  std::string extension;
  std::string tipo_ue;
};

struct UnitFile {  // sys_xue
  std::string nombre;
  std::vector<std::uint8_t> archivo;
  std::string tipo_ue;
  std::string sec_ejec;
};

struct PlacementRule {  // sys_empaquetados
  std::string extension;
  std::string tipo_arch;
  std::string flag_xml;
  std::string destino;
};

struct Payload {
  std::vector<InstallRecord> sys_install;
  std::vector<CommonFile> sys_archivos_comunes;
  std::vector<UnitFile> sys_xue;
  std::vector<PlacementRule> sys_empaquetados;
};

// Throws PayloadError on the first unsafe or missing item (sys_install
// without a record included).
void validatePayload(const Payload& payload);

// A name that may be written directly inside one folder: not empty, no
// separator ('\' or '/'), no drive colon, not "." or "..", no control byte.
bool isPlainFileName(const std::string& name);
// A relative sub-folder such as "SYS\" or "Xml\Receive\" (empty allowed):
// no drive, no leading separator, no "." or ".." component.
bool isSafeSubfolder(const std::string& folder);

}  // namespace kova::wizard
