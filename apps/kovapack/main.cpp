// kovapack: builds a wizard that carries a payload, and makes the demo.
//
//   kovapack build WIZARD MANIFEST OUT   OUT = WIZARD with the payload the
//                                        manifest lists (see wizard/manifest.h)
//   kovapack show PROGRAM                the payload a wizard carries
//   kovapack make-demo DIR               a demo installation (DIR/KOVA) and
//                                        its payload manifest (DIR/payload)
//   kovapack update-package --out OUT FILE...
//                                        an update package OUT carrying the
//                                        files (--program: the package
//                                        program, kovadata beside kovapack
//                                        by default)
//
// Exit codes: 0 done, 2 failed (the message names the file and the fault).
#include <iostream>
#include <string>
#include <vector>

#include "apps/common/cli.h"
#include "kova/upgrade/update_package.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/workfolder.h"
#include "wizard/demo.h"
#include "wizard/manifest.h"
#include "wizard/payload_archive.h"

namespace {

using namespace kova;

// Each payload record becomes one line, grouped by table in a fixed order. File contents appear
// only as a byte count, so binary members never reach the terminal. A table without records prints
// nothing.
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

// The package program built beside this one.
std::string defaultPackageProgram(const char* argv0, const platform::WorkingFolder& cwd) {
  // argv[0] may be null when the program is started with an empty argument list; building a string
  // from null is undefined, so it counts as empty and takes the bare-name branch.
  const std::string a = argv0 ? argv0 : "";
  // Without a slash the shell found the program through the search path, and argv[0] says nothing
  // about its folder. The bare name goes back as it is, not resolved against cwd.
  if (a.find('/') == std::string::npos) return "kovadata";
  // Started as tools/kovapack in /work, this gives /work/tools/kovadata.
  return platform::winpath::parent(cwd.resolve(a)) + "/kovadata";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Builds a wizard that carries a payload, and makes the demo.", "kovapack");
  kova::apps::useSharedHelp(app)->synopsis(&app, "COMMAND ARGS...");
  app.footer("Exit status: 0 done, 2 failed (the message names the file and the fault).");
  // The parser writes into these variables through references, so they are declared before the
  // options and must live until the commands below have run. Those of a command that was not given
  // stay empty.
  std::string wizardFile, manifest, out, program, dir;
  CLI::App* build = app.add_subcommand("build", "OUT = WIZARD carrying the payload MANIFEST describes")->group("Commands");
  build->add_option("WIZARD", wizardFile)->required()->type_name("");
  build->add_option("MANIFEST", manifest)->required()->type_name("");
  build->add_option("OUT", out)->required()->type_name("");
  CLI::App* showCmd = app.add_subcommand("show", "the payload a wizard carries")->group("Commands");
  showCmd->add_option("PROGRAM", program)->required()->type_name("");
  CLI::App* demo = app.add_subcommand("make-demo", "DIR/KOVA: a demo installation; DIR/payload: its payload")->group("Commands");
  demo->add_option("DIR", dir)->required()->type_name("");
  std::string packageOut, packageProgram;
  std::vector<std::string> packageFiles;
  CLI::App* update = app.add_subcommand("update-package", "OUT: an update package carrying FILE...")->group("Commands");
  update->add_option("--out", packageOut, "the package to write (e.g. transfer/KOVADATA.EXE)")->required();
  update->add_option("--program", packageProgram, "the package program (default: kovadata beside kovapack)");
  update->add_option("FILE", packageFiles)->required()->type_name("");
  // A value means the parsing has already settled the run, so its exit code is returned before any
  // folder or file is touched.
  if (auto rc = kova::apps::parseCommandLine(app, argc, argv, std::cout, std::cerr, true)) return *rc;
  try {
    platform::WorkingFolder cwd = platform::WorkingFolder::ofProcess();
    // The chain ends in a plain else that takes make-demo. A new subcommand needs its own branch
    // before that one, or it would build a demo.
    if (build->parsed()) {
      // The manifest is read completely before attachPayload is called, so a fault in it ends the
      // run before OUT is written.
      wizard::Payload p = wizard::readManifest(cwd.resolve(manifest));
      wizard::attachPayload(cwd.resolve(wizardFile), p, cwd.resolve(out));
      std::cout << "kovapack: " << out << " carries " << p.sys_archivos_comunes.size() << " common files, "
                << p.sys_xue.size() << " unit files and " << p.sys_empaquetados.size() << " placement rules\n";
    } else if (showCmd->parsed()) {
      show(wizard::loadPayload(cwd.resolve(program)));
    } else if (update->parsed()) {
      std::vector<std::string> files;
      // Names are resolved in the order given, against the folder the command was started in.
      for (const auto& f : packageFiles) files.push_back(cwd.resolve(f));
      // An empty --program counts as not given. The default is not resolved again:
      // defaultPackageProgram has already done that where it could.
      const std::string stub = packageProgram.empty() ? defaultPackageProgram(argv[0], cwd) : cwd.resolve(packageProgram);
      buildUpdatePackage(stub, files, cwd.resolve(packageOut));
      std::cout << "kovapack: " << packageOut << " carries " << files.size() << " file(s)\n";
    } else {
      // The demo's update package, when the package program is built.
      const std::string stub = defaultPackageProgram(argv[0], cwd);
      // Unlike update-package, the demo treats the package program as optional: the file is looked
      // for first, and an empty name tells makeDemo that there is none.
      wizard::DemoPaths d = wizard::makeDemo(cwd.resolve(dir), platform::fileExists(stub) ? stub : "");
      std::cout << "installation: " << d.installation << "\nmanifest: " << d.manifest << "\n";
      // makeDemo leaves this path empty when it made no package.
      if (!d.package.empty()) std::cout << "update package: " << d.package << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    // Faults of the four commands arrive here as exceptions, so none of the branches needs an
    // error path of its own.
    std::cerr << "kovapack: " << e.what() << "\n";
    return 2;
  }
}
