// The run-time globals: the public variables every routine of the system
// reads (`gcano_eje`, `gcsec_ejec`, `gnflg_wri`, ...). Each lives in the
// session as a member of `Globals` named exactly like the variable, typed by
// its prefix: gc text, gn number, gl logical, gd date-time.
//
// A global is in one of three states: not declared (before `varmain`, or
// after `releasevarmain` discarded it), declared but unset (the platform's
// logical false: reads give the empty value of its type), or set. Reading a
// global that is not declared throws GlobalNotDeclared, the platform's
// "variable not found"; assigning one declares it.
//
// Text globals hold UTF-8; conversion to a table's code page happens where
// the value is written to a table or a file.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "kova/runtime/datetime.h"
#include "xbase/decimal.h"

namespace kova {

class Session;

// Numbers are exact decimals, as the tables hold them.
using Number = xbase::Decimal;

enum class GlobalState : std::uint8_t { Undeclared, Unset, Set };

class GlobalNotDeclared : public std::runtime_error {
 public:
  explicit GlobalNotDeclared(std::string_view name);
  // The platform's error number for "variable not found".
  static constexpr int kNumber = 12;  // error_number::kVariableNotFound
};

template <class T>
class Global {
 public:
  explicit Global(const char* name) : name_(name) {}

  const char* name() const { return name_; }
  GlobalState state() const { return state_; }
  bool declared() const { return state_ != GlobalState::Undeclared; }
  bool isSet() const { return state_ == GlobalState::Set; }

  // Declared without a value: reads give T{} (empty text, 0, false, empty date).
  void declare() {
    state_ = GlobalState::Unset;
    value_ = T{};
  }
  void set(T value) {
    value_ = std::move(value);
    state_ = GlobalState::Set;
  }
  Global& operator=(T value) {
    set(std::move(value));
    return *this;
  }
  void release() {
    state_ = GlobalState::Undeclared;
    value_ = T{};
  }
  const T& get() const {
    if (state_ == GlobalState::Undeclared) throw GlobalNotDeclared(name_);
    return value_;
  }

 private:
  const char* name_;
  GlobalState state_ = GlobalState::Undeclared;
  T value_{};
};

namespace global_type {
using gc = std::string;
using gn = Number;
using gl = bool;
using gd = DateTime;
}  // namespace global_type

// Every global that `varmain` declares, in the order it declares them.
#define KOVA_VARMAIN_GLOBALS(X)                                                    \
  /* saved environment */                                                        \
  X(gc, gcolddir) X(gc, gcoldtalk) X(gc, gcoldpath) X(gc, gcoldescape)              \
  X(gc, gcoldclasslib) X(gc, gcoldcaption) X(gc, gcoldicon)                          \
  /* version and fixed values */                                                 \
  X(gc, gcversion) X(gc, gcfecha_version) X(gc, gcversion_correo)                    \
  X(gd, gdfecha_creacion_ini) X(gc, gccab_mod) X(gc, gcid_rep) X(gc, gchoja_calculo) \
  X(gc, gcsec_ejec2) X(gc, gccierre_formulacion) X(gc, gcorganismo)                  \
  X(gc, gcproyecto) X(gc, gctipo_ue) X(gc, gctipo_ue_bak) X(gc, gctipo_pliego)       \
  X(gc, gcambiente) X(gc, gcloader) X(gc, gcleefile) X(gl, glindicador_ovr)          \
  /* user state of the host */                                                   \
  X(gl, glperfil) X(gl, glsalir) X(gc, gcpassword) X(gc, gcmenu_id) X(gc, gcuserid) \
  X(gc, gcexe_id) X(gc, gcpicture) X(gc, gcambito) X(gc, gcambito_en)                \
  X(gc, gces_ppr) X(gc, gcmes_ctb) X(gn, gnconnect)                                  \
  /* set from the unit settings */                                               \
  X(gc, gcano_eje) X(gc, gcsec_ejec) X(gc, gcsec_ejec_pliego) X(gc, gcsec_area)      \
  X(gc, gcmes_eje) X(gc, gcfile_bmp01) X(gc, gctipo_unidad) X(gl, glflg_muni)        \
  X(gc, gcespliego) X(gc, gces_region) X(gc, gcesprovincial) X(gc, gces_provincial)  \
  X(gc, gcacceso_consucode) X(gl, glflg_meta) X(gl, glflg_operacion)                 \
  X(gl, glflag_demo) X(gl, glflg_firma_digital) X(gl, glflg_planilla)               \
  X(gc, gcverifica) X(gc, gcverifica_presupuesto) X(gc, gcsector) X(gc, gcpliego)    \
  X(gc, gcejecutora) X(gc, gcubigeo) X(gc, gcmes_apertura) X(gc, gcmes_cierre)       \
  X(gc, gcnom_fuente) X(gc, gcnom_fuente_abrev) X(gl, glmuestra_fuente_agregada)     \
  X(gc, gctipo_liquidacion) X(gc, gcliquidacion) X(gc, gcliquidacion_pliego)         \
  X(gc, gcmes_ctb_cierre) X(gc, gcmes_liquidacion_cierre) X(gc, gctipo_presupuesto)  \
  X(gc, gckey_apl) X(gc, gckey_dbc) X(gc, gckey_trn) X(gc, gckey_adj)                \
  X(gc, gccsl_ori) X(gc, gccsl_dst) X(gc, gcservidor_destino)                       \
  X(gc, gcruta_origen_xml) X(gc, gcruta_destino_xml) X(gc, gcrutacli)                \
  X(gc, gcrutadrive) X(gc, gcruta_correo) X(gc, gcruta_web_service)                 \
  X(gc, gcpathsat) X(gc, gcpathmsg) X(gc, gctipo_transmision) X(gn, gnflg_wri)       \
  X(gn, gnflg_env) X(gn, gnflg_bqd) X(gl, glflgweb) X(gc, gcarchivo_ftp)             \
  X(gc, gcarchivo_tci)                                                           \
  /* set by the data-upkeep dispatcher */                                        \
  X(gc, gcano_formulacion) X(gc, gctipo_presupuesto_vigente)                         \
  /* declared for the host, not set by this system */                            \
  X(gl, glsupervisor) X(gc, gctipo_proceso) X(gc, gccab_formulacion)                 \
  X(gc, gccab_tipo_presupuesto) X(gc, gccab_tipo_presupuesto_gl)                     \
  X(gc, gcvalida_ficha) X(gc, gccabrep_pp) X(gc, gccabrep_pp1) X(gc, gccabrep_pp2)

// Globals the start-up program of the wizard declares; `varmain` leaves
// them alone (gcsec_ejec and gctipo_ue are shared with the list above).
#define KOVA_WIZARD_GLOBALS(X)                                                \
  X(gc, gcruta) X(gc, gcruta_backup) X(gc, gcnombre) X(gc, gcappname)          \
  X(gc, gcappvername) X(gc, gcdefaultdir) X(gn, gnactualiza) X(gn, gngenera)   \
  X(gn, gnxml) X(gn, gntxt) X(gn, gnuepliego) X(gc, lpbuffer)

struct Globals {
#define KOVA_GLOBAL_MEMBER(prefix, name) Global<global_type::prefix> name{#name};
  KOVA_VARMAIN_GLOBALS(KOVA_GLOBAL_MEMBER)
  KOVA_WIZARD_GLOBALS(KOVA_GLOBAL_MEMBER)
#undef KOVA_GLOBAL_MEMBER

  // Calls f(global) for every global, varmain's first in their order. f must
  // accept Global<T>& for each of the four types (a generic lambda does).
  template <class F>
  void forEach(F&& f) {
#define KOVA_GLOBAL_VISIT(prefix, name) f(name);
    KOVA_VARMAIN_GLOBALS(KOVA_GLOBAL_VISIT)
    KOVA_WIZARD_GLOBALS(KOVA_GLOBAL_VISIT)
#undef KOVA_GLOBAL_VISIT
  }
  template <class F>
  void forEachVarmain(F&& f) {
#define KOVA_GLOBAL_VISIT(prefix, name) f(name);
    KOVA_VARMAIN_GLOBALS(KOVA_GLOBAL_VISIT)
#undef KOVA_GLOBAL_VISIT
  }
};

// Fixed texts the run-time globals start with.
inline constexpr std::string_view kVersionText = "Versión 5.0";
inline constexpr std::string_view kVersionDateText = "al 20/06/2007 - 18:00:00";
inline constexpr std::string_view kExchangeVersion = "050000";
inline constexpr std::string_view kProductTitle =
    "KOVA - Sistema de Administración Financiera Pública";

// Declares every run-time global with its start value, in order. Reads the
// session's working folder and environment settings and whether
// SYS\sys_cont.ovr exists there.
void varmain(Session& session);

// Discards every global varmain declares except gdfecha_creacion_ini,
// gctipo_ue, gctipo_ue_bak and gctipo_pliego, which keep their values.
void releasevarmain(Globals& globals);

// The globals as a JSON object, in declaration order; undeclared globals are
// left out, unset ones are null.
std::string globalsToJson(Globals& globals);

}  // namespace kova
