// Budget and accounting tasks of the battery: amounts filled where they hold
// nothing, classifier fixes, goal sums and monthly accumulation rows. Each
// set-wide change is one pass over its table; sums are exact decimals.
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kova/runtime/session.h"
#include "kova/upkeep/battery.h"
#include "kova/upkeep/upkeep_table.h"
#include "xbase/decimal.h"
#include "xbase/value.h"

namespace kova::upkeep {

namespace {

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string year(Session& s) { return s.globals.gcano_eje.get(); }
std::string unit(Session& s) { return s.globals.gcsec_ejec.get(); }

// What the platform counts as empty: blank text, zero, false, no date, null.
bool emptyValue(const xbase::Value& v) {
  switch (v.kind()) {
    case xbase::Value::Kind::Null:
      return true;
    case xbase::Value::Kind::String:
      return isBlank(v.asString());
    case xbase::Value::Kind::Number:
    case xbase::Value::Kind::Double:
    case xbase::Value::Kind::Integer:
      return v.asDecimal().isZero();
    case xbase::Value::Kind::Logical:
      return !v.asLogical();
    case xbase::Value::Kind::Date:
      return v.asDate().isEmpty();
    default:
      return false;
  }
}

xbase::Decimal amount(UpkeepTable& t, const xbase::RecordBuffer& rec, int field) {
  const xbase::Value v = t.table().getValue(rec, field);
  return v.isNull() ? xbase::Decimal(0, 0) : v.asDecimal();
}

void setAmount(UpkeepTable& t, xbase::RecordBuffer& rec, int field, const xbase::Decimal& d) {
  t.table().setValue(rec, field, xbase::Value::number(d));
}

void updEjecucionMpp(TaskRun& run) {
  for (const char* name : {"Ingreso", "Gasto"}) {
    run.step(name, [&] {
      UpkeepTable& t = run.table(name);
      std::vector<int> fields = {t.requireField("presupuesto"), t.requireField("modificacion")};
      for (int m = 1; m <= 12; ++m) fields.push_back(t.requireField("m" + twoDigits(m)));
      t.updateEach([&](xbase::RecordBuffer& rec) {
        for (int f : fields)
          if (t.table().getValue(rec, f).isNull()) setAmount(t, rec, f, xbase::Decimal(0, 0));
      });
    });
  }
}

void updEntidadInversionista(TaskRun& run) {
  UpkeepTable& t = run.table("Entidad_Inversionista");
  const std::pair<const char*, const char*> fills[] = {{"publica_otras", "publica_financiera"},
                                                       {"no_financiero_internacional", "financiero_internacional"}};
  for (const auto& fill : fills)
    run.step(fill.first, [&] {
      const int dst = t.requireField(fill.first), src = t.requireField(fill.second);
      t.updateEach([&](xbase::RecordBuffer& rec) {
        if (emptyValue(t.table().getValue(rec, dst))) t.table().setValue(rec, dst, t.table().getValue(rec, src));
      });
    });
}

void updTipoRecurso(TaskRun& run) {
  UpkeepTable& t = run.table("Tipo_Recurso");
  const int type = t.requireField("tipo_recurso");
  t.requireField("concepto_transferencia");
  t.updateEach([&](xbase::RecordBuffer& rec) {
    if (textEquals(t.text(rec, type), "0")) t.put(rec, "concepto_transferencia", "0");
  });
}

void updHtEval(TaskRun& run) {
  for (const char* name : {"Tmp_ht_ev_gasto", "Tmp_ht_ev_ingreso", "Tmp_ht_ev_meta", "Tmp_control_evaluacion"})
    run.step(name, [&] {
      UpkeepTable& t = run.table(name);
      if (!t.hasTextField("semestre")) return;
      const int ano = t.requireField("ano_eje"), half = t.field("semestre");
      t.updateEach([&](xbase::RecordBuffer& rec) {
        if (textEquals(t.text(rec, ano), "2005") && isBlank(t.text(rec, half))) t.put(rec, "semestre", "2");
      });
    });
}

void updElementoGrupoGasto(TaskRun& run) {
  UpkeepTable& grupo = run.table("Elemento_Grupo_Gasto");
  UpkeepTable& elem = run.table("Elemento_Gasto");
  const int ano = elem.requireField("ano_eje");
  for (std::uint32_t r : elem.select([&](const xbase::RecordBuffer& rec) { return elem.text(rec, ano) > "2004"; })) {
    const xbase::RecordBuffer rec = elem.read(r);
    grupo.ensure("elem_grupo",
                 {{"ano_eje", elem.text(rec, ano)},
                  {"categ_gasto", elem.text(rec, "categ_gasto")},
                  {"grupo_gasto", elem.text(rec, "grupo_gasto")},
                  {"elemento_gasto", elem.text(rec, "elemento_gasto")}},
                 {{"estado", elem.text(rec, "estado")}});
  }
}

void updPpMeta(TaskRun& run) {
  Session& s = run.session();
  const std::string y = year(s), u = unit(s);
  UpkeepTable& form = run.table("Pp_Formulacion_Gastos");
  UpkeepTable& meta = run.table("Pp_Meta");
  const char* key[] = {"ano_eje", "sec_ejec", "tipo_presupuesto", "sec_meta"};
  auto keyOf = [&](UpkeepTable& t, const xbase::RecordBuffer& rec) {
    std::string k;
    for (const char* f : key) k += t.text(rec, f) + '\x1f';
    return k;
  };
  // One pass over the formulation: each goal's sum, to the cent.
  std::map<std::string, xbase::Decimal> sums;
  const int f_ano = form.requireField("ano_eje"), f_sec = form.requireField("sec_ejec"), f_monto = form.requireField("monto");
  for (const char* f : key) form.requireField(f);
  form.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    if (!rec.deleted() && textEquals(form.text(rec, f_ano), y) && textEquals(form.text(rec, f_sec), u)) {
      auto [it, fresh] = sums.try_emplace(keyOf(form, rec), xbase::Decimal(0, 0));
      it->second += amount(form, rec, f_monto);
      (void)fresh;
    }
    return true;
  });
  const int m_ano = meta.requireField("ano_eje"), m_sec = meta.requireField("sec_ejec");
  const int m_dist = meta.requireField("monto_distribuido"), m_monto = meta.requireField("monto");
  for (const char* f : key) meta.requireField(f);
  meta.updateEach([&](xbase::RecordBuffer& rec) {
    if (!textEquals(meta.text(rec, m_ano), y) || !textEquals(meta.text(rec, m_sec), u)) return;
    const auto it = sums.find(keyOf(meta, rec));
    setAmount(meta, rec, m_monto, xbase::Decimal(0, 0));
    setAmount(meta, rec, m_dist, it == sums.end() ? xbase::Decimal(0, 0) : it->second);
  });
}

void updAcumuladoPto(TaskRun& run) {
  Session& s = run.session();
  const std::string y = year(s), u = unit(s);
  std::set<std::pair<std::string, std::string>> pairs;
  for (const char* source : {"Gasto", "Ingreso", "Gasto_Acumulado", "Ingreso_Acumulado"})
    run.step(source, [&] {
      UpkeepTable& t = run.read(source);
      const int ano = t.requireField("ano_eje"), sec = t.requireField("sec_ejec");
      const int origen = t.requireField("origen"), fuente = t.requireField("fuente_financ");
      t.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
        if (!rec.deleted() && textEquals(t.text(rec, ano), y) && textEquals(t.text(rec, sec), u))
          pairs.emplace(t.text(rec, origen), t.text(rec, fuente));
        return true;
      });
    });
  UpkeepTable& acc = run.table("Acumulado_Mensual_Presupuesto");
  for (const auto& [origen, fuente] : pairs)
    for (int q = 1; q <= 4; ++q)
      for (int m = 1; m <= 12; ++m)
        acc.ensure("trimestre", {{"ano_eje", y}, {"sec_ejec", u}, {"origen", origen}, {"fuente_financ", fuente},
                                 {"trimestre", std::to_string(q)}, {"mes", twoDigits(m)}});
}

void updEjecucionPresupuestoDet(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& t = run.table("Tmp_Ejecucion_Presupuesto_Det");
  const int ano = t.requireField("ano_eje"), codigo = t.requireField("codigo");
  if (year(s) == "2005") {
    const int sec = t.requireField("secuencia");
    for (std::uint32_t r : t.select([&](const xbase::RecordBuffer& rec) {
           return textEquals(t.text(rec, ano), "2005") && textEquals(t.text(rec, codigo), "EP4") &&
                  textEquals(t.text(rec, sec), "0099");
         }))
      t.remove(r);
  }
  if (!textEquals(s.globals.gctipo_unidad.get(), "M")) return;
  const int level = t.requireField("tipo_ue"), unit_field = t.requireField("sec_ejec");
  const int m01 = t.requireField("monto_01"), m03 = t.requireField("monto_03");
  using Group = std::tuple<std::string, std::string, std::string>;
  auto groupOf = [&](const xbase::RecordBuffer& rec) {
    return Group{t.text(rec, ano), t.text(rec, level), t.text(rec, unit_field)};
  };
  std::set<Group> groups, touched;
  t.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    if (rec.deleted()) return true;
    if (t.text(rec, ano) <= "2004" && textEquals(t.text(rec, codigo), "EP4")) groups.insert(groupOf(rec));
    if (!amount(t, rec, m03).isZero()) touched.insert(groupOf(rec));
    return true;
  });
  for (const Group& g : touched) groups.erase(g);
  if (groups.empty()) return;
  t.updateEach([&](xbase::RecordBuffer& rec) {
    if (groups.count(groupOf(rec))) setAmount(t, rec, m03, amount(t, rec, m01));
  });
}

}  // namespace

void addBudgetTasks(std::vector<UpkeepTask>& tasks) {
  tasks.push_back({"UPD_EJECUCION_MPP", {{"Gasto", "mp_gasto"}, {"Ingreso", "mp_ingreso"}}, updEjecucionMpp});
  tasks.push_back({"UPD_ENTIDAD_INVERSIONISTA", {{"Entidad_Inversionista", ""}}, updEntidadInversionista});
  tasks.push_back({"UPD_ACUMULADO_PTO", {{"Acumulado_Mensual_Presupuesto", "trimestre"}}, updAcumuladoPto});
  tasks.push_back(
      {"UPD_EJECUCION_PRESUPUESTO_DET", {{"Tmp_Ejecucion_Presupuesto_Det", "detalle"}}, updEjecucionPresupuestoDet});
  tasks.push_back({"UPD_ELEMENTO_GRUPO_GASTO", {{"Elemento_Grupo_Gasto", "elem_grupo"}, {"Elemento_Gasto", "elemento"}},
                   updElementoGrupoGasto});
  tasks.push_back({"UPD_PP_META", {{"Pp_Formulacion_Gastos", "sec_meta"}, {"Pp_Meta", "sec_meta"}}, updPpMeta});
  tasks.push_back({"UPD_TIPO_RECURSO", {{"Tipo_Recurso", ""}}, updTipoRecurso});
  tasks.push_back({"UPD_HT_EVAL",
                   {{"Tmp_ht_ev_gasto", ""}, {"Tmp_ht_ev_ingreso", ""}, {"Tmp_ht_ev_meta", ""}, {"Tmp_control_evaluacion", ""}},
                   updHtEval});
}

}  // namespace kova::upkeep
