// kovapack: builds a wizard that carries a payload, and makes the demo.
//
//   kovapack build WIZARD MANIFEST OUT   OUT = WIZARD with the payload the
//                                        manifest lists (see wizard/manifest.h)
//   kovapack show PROGRAM                the payload a wizard carries
//   kovapack make-demo DIR               a demo installation (DIR/KOVA) and
//                                        its payload manifest (DIR/payload)
//   kovapack update-package [--program P] --out OUT FILE...
//                                        an update package OUT carrying the
//                                        files; P is the package program
//                                        (default: kovadata beside kovapack)
//
// Exit codes: 0 done, 2 failed (the message names the file and the fault).
#include <iostream>
#include <string>
#include <vector>

#include "kova/upgrade/update_package.h"
#include "platform/paths.h"
#include "platform/workfolder.h"
#include "wizard/demo.h"
#include "wizard/manifest.h"
#include "wizard/payload_archive.h"

namespace {

using namespace kova;

const char* kUsage =
    "usage: kovapack build WIZARD MANIFEST OUT\n"
    "       kovapack show PROGRAM\n"
    "       kovapack make-demo DIR\n"
    "       kovapack update-package [--program KOVADATA_PROGRAM] --out OUT FILE...\n";

// The package program built beside this one.
std::string defaultPackageProgram(const char* argv0, const platform::WorkingFolder& cwd) {
  std::string self = std::string(argv0).find('/') != std::string::npos ? cwd.resolve(argv0) : "/proc/self/exe";
  if (self == "/proc/self/exe") return "kovadata";
  return platform::winpath::parent(self) + "/kovadata";
}

void show(const wizard::Payload& p) {
  for (const auto& r : p.sys_install)
    std::cout << "sys_install: appname=" << r.appname << " appvername=" << r.appvername
              << " defaultdir=" << r.defaultdir << " flags=" << r.flg_actual << r.flg_genera << r.flg_xml
              << r.flg_txt << r.flg_uepli << "\n";
  for (const auto& r : p.sys_archivos_comunes)
    std::cout << "sys_archivos_comunes: " << r.nombre << " (" << r.archivo.size() << " bytes) extension="
              << r.extension << " tipo_ue=" << r.tipo_ue << "\n";
  for (const auto& r : p.sys_xue)
    std::cout << "sys_xue: " << r.nombre << " (" << r.archivo.size() << " bytes) tipo_ue=" << r.tipo_ue
              << " sec_ejec=" << r.sec_ejec << "\n";
  for (const auto& r : p.sys_empaquetados)
    std::cout << "sys_empaquetados: extension=" << r.extension << " tipo_arch=" << r.tipo_arch
              << " flag_xml=" << r.flag_xml << " destino=" << r.destino << "\n";
}

int run(int argc, char** argv) {
  platform::WorkingFolder cwd = platform::WorkingFolder::ofProcess();
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "build" && argc == 5) {
    wizard::Payload p = wizard::readManifest(cwd.resolve(argv[3]));
    wizard::attachPayload(cwd.resolve(argv[2]), p, cwd.resolve(argv[4]));
    std::cout << "kovapack: " << argv[4] << " carries " << p.sys_archivos_comunes.size() << " common files, "
              << p.sys_xue.size() << " unit files and " << p.sys_empaquetados.size() << " placement rules\n";
    return 0;
  }
  if (cmd == "show" && argc == 3) {
    show(wizard::loadPayload(cwd.resolve(argv[2])));
    return 0;
  }
  if (cmd == "update-package") {
    std::string program = defaultPackageProgram(argv[0], cwd), out;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--program" && i + 1 < argc) {
        program = cwd.resolve(argv[++i]);
      } else if (a == "--out" && i + 1 < argc) {
        out = cwd.resolve(argv[++i]);
      } else {
        files.push_back(cwd.resolve(a));
      }
    }
    if (out.empty() || files.empty()) {
      std::cerr << kUsage;
      return 2;
    }
    buildUpdatePackage(program, files, out);
    std::cout << "kovapack: " << out << " carries " << files.size() << " file(s)\n";
    return 0;
  }
  if (cmd == "make-demo" && argc == 3) {
    wizard::DemoPaths d = wizard::makeDemo(cwd.resolve(argv[2]));
    std::cout << "installation: " << d.installation << "\nmanifest: " << d.manifest << "\n";
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kovapack: " << e.what() << "\n";
    return 2;
  }
}
