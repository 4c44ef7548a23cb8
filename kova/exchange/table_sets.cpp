/*
 * Maps a two-letter module code to the fixed list of tables that module exchanges, and appends
 * that list to one of two table sets. moduleMembers picks the list, and armaArreglo chooses the
 * set and sees that Control_Transmision is in it. The names are used literally later on: as table
 * names, as aliases, and with c_ in front as work cursors. Several tables stand in more than one
 * list, so the sets of two modules can share an alias.
 */
#include "kova/exchange/table_sets.h"

namespace kova {

namespace {

// Kept apart from the module lists because armaArreglo puts it in front of whichever list it
// appends, except the DM list, which has its own entry.
constexpr std::string_view kControl[] = {"Control_Transmision"};
// Having Sys_Cont in a set is what makes abre_tablas read the system settings file.
constexpr std::string_view kSysCont[] = {"Sys_Cont"};

// Meta, Acumulado, Gasto, Ingreso and the two _Acumulado tables are in the PN list as well, and
// Control_Contable in the EF list. The underscore at the end of Contrato_Ps_Detalle_ belongs to
// the name, so its work cursor is c_Contrato_Ps_Detalle_. Expediente_Enlace gets an order tag of
// its own in orderTagFor, so renaming it here must be matched there.
constexpr std::string_view kKV[] = {
    "Expediente", "Expediente_Fase", "Expediente_Secuencia", "Expediente_Documento",
    "Expediente_Clasif", "Expediente_Meta", "Expediente_Ingreso", "Expediente_Nota",
    "Expediente_T6", "Expediente_Enlace", "Expediente_Modificacion",
    "Modificacion_Expediente_Claing", "Modificacion_Expediente_Clagto", "Expediente_Adjunto",
    "Documento_Pagado", "Extorno_Pagado", "Rendicion", "Rendicion_Detalle", "Rendicion_Extorno",
    "Rendicion_Tmp", "Tmp_Convenio_Proyecto", "Convenio_Proyecto", "Responsable_Ejecutora",
    "Seguridad", "Seguridad_Transferencia", "Expediente_Coa", "Expediente_Coa_Nc_Det",
    "Expediente_Coa_Aux", "Control_Contable", "Persona", "Persona_Cci_Ejec", "Persona_Contrato",
    "Contrato_Ps", "Contrato_Ps_Detalle_", "Contrato_Ps_Calendario", "Cta_Cte", "Inmueble",
    "Control_Conciliacion_Cta", "Conciliacion_Cta_Anx2", "Conciliacion_Cta_Anx3",
    "Rendicion_Detalle_Tmp", "Rendicion_Extorno_Tmp", "Meta", "Calendario_Detalle", "Acumulado",
    "Gasto", "Gasto_Acumulado", "Ingreso", "Ingreso_Acumulado", "Meta_Encargo",
    "Acumulado_Encargo", "Expediente_Encargo", "Nota_Contable", "Expediente_Grupo",
    "Expediente_Grupo_Clasif", "Operacion_Contable_Ejecutora", "Asiento", "Asiento_Cuenta",
    "Asiento_Cuenta_Banco", "Pago_Deuda_Secuencia", "Pago_Deuda_Documento", "Pago_Deuda_Clasif",
    "Pago_Deuda_Meta", "Reembolso_Subsidio", "Reembolso_Subsidio_Devolucion",
    "Reembolso_Subsidio_Referencia", "Calendario_Distribuido_Cab", "Calendario_x_Distribuir",
    "Calendario_Distribuido", "Expediente_Modificacion_PS", "Expediente_Pago_Servicio",
    "Pago_Servicio",
};

// The first 28 names are the working tables and the last 22 their _Bak counterparts. Six have no
// counterpart: Adquiriente_Sin_Ruc, Persona, Miembro_Comite, Tmp_Catalogo_Bien_Serv,
// Modifica_Etapa_PS and Ganador_Item. Two _Bak names write "detalle" and "item" in lower case, so
// adding _Bak to a working name does not always give the exact spelling listed here.
constexpr std::string_view kPS[] = {
    "Adquiriente_Sin_Ruc", "Persona", "Miembro_Comite", "Persona_Contrato",
    "Persona_Contrato_Situacion", "Tmp_Catalogo_Bien_Serv", "Modifica_Etapa_PS",
    "Proceso_Seleccion", "Proceso_Secuencia", "Convocatoria", "Convocatoria_Fuente",
    "Convocatoria_Calendario", "Convocatoria_Calendario_Detalle", "Convocatoria_Situacion",
    "Convocatoria_Item", "Convocatoria_Situacion_Item", "Convocatoria_Adjunto",
    "Convocatoria_Item_Agrupado", "Convocatoria_Item_Detalle", "Convocatoria_Comite",
    "Convocatoria_Participante", "Cotizacion", "Cotizacion_Item", "Cotizacion_Item_Detalle",
    "Calificacion_Item", "Contrato_Item", "Ganador_Item", "Pregunta", "Persona_Contrato_Bak",
    "Persona_Contrato_Situacion_Bak", "Proceso_Seleccion_Bak", "Proceso_Secuencia_Bak",
    "Convocatoria_Bak", "Convocatoria_Fuente_Bak", "Convocatoria_Calendario_Bak",
    "Convocatoria_Calendario_detalle_Bak", "Convocatoria_Item_Bak", "Convocatoria_Situacion_Bak",
    "Convocatoria_Situacion_item_Bak", "Convocatoria_Adjunto_Bak",
    "Convocatoria_Item_Agrupado_Bak", "Convocatoria_Item_Detalle_Bak", "Convocatoria_Comite_Bak",
    "Convocatoria_Participante_Bak", "Cotizacion_Bak", "Cotizacion_Item_Bak",
    "Cotizacion_Item_Detalle_Bak", "Calificacion_Item_Bak", "Contrato_Item_Bak", "Pregunta_Bak",
};

// The three Tmp_Ht_Ev tables are the ones orderTagFor opens by semestre instead of by their
// primary tag. Both places hold the names as text, so a change to one needs the same change in the
// other.
constexpr std::string_view kPN[] = {
    "Tmp_Meta", "Meta", "Meta_Modificacion", "Meta_Trimestral", "Act_Proy", "Componente",
    "Componente_Ejec", "Fuente_Financ_Ejec", "Tipo_Recurso_Ejec_X_Mes", "Acumulado", "Gasto",
    "Ingreso", "Control_Proceso_Pto", "Programacion_Trimestral_Gasto",
    "Programacion_Trimestral_Ingreso", "Gasto_Acumulado", "Ingreso_Acumulado", "Asignacion",
    "Asignacion_Detalle", "Asignacion_Meta", "Nota_Modificatoria_Cab", "Nota_Modificatoria_Sec",
    "Nota_Modificatoria_Fte", "Nota_Modificatoria_Det", "Nota_Modificatoria_Ing",
    "Nota_Modificatoria_Cab_Log", "Nota_Modificatoria_Sec_Log", "Nota_Modificatoria_Doc",
    "Nota_Modificatoria_Doc_Sec", "Nota_Calendario_Gl", "Nota_Calendario_Detalle_Gl",
    "Nota_Calendario", "Nota_Calendario_Sec", "Nota_Calendario_Detalle", "Nota_Flexible",
    "Nota_Flexible_Detalle", "Control_Presupuesto_Mes", "Control_Mpp", "Ejecucion_Mpp",
    "Tmp_Control_Evaluacion", "Tmp_Ht_Ev_Ingreso", "Tmp_Ht_Ev_Gasto", "Tmp_Ht_Ev_Meta",
    "Act_Proy_Participativo",
};

// Control_Contable is the one table here without a Tmp_ or Foa_ prefix, and it is shared with the
// KV list. Tmp_Balance_General_Rpt, Tmp_Estado_Gestion_Rpt and Tmp_Estado_Financiero_Det are also
// in the DM list, so emptying the cursors of either set empties theirs.
constexpr std::string_view kEF[] = {
    "Control_Contable", "Tmp_Balance_General", "Tmp_Balance_General_Rpt",
    "Tmp_Estado_Gestion_Rpt", "Tmp_Balance_General_Dist", "Tmp_Balance_General_AC",
    "Tmp_Ejecucion_Presupuesto", "Tmp_Ejecucion_Presupuesto_Tpr", "Tmp_Ejecucion_Presupuesto_Det",
    "Tmp_Presupuesto_Meta", "Tmp_Gasto", "Tmp_Tig_Reso", "Tmp_Tig_Deta", "Tmp_Ht_Pp1",
    "Tmp_Ht_Pp1_Det", "Tmp_Ht_Pp2", "Tmp_Ht_Pp2_Det", "Tmp_Estado_Financiero_Det",
    "Tmp_Anexo_Financiero_Det", "Tmp_Declaracion_Jurada", "Tmp_Af10_Cab", "Tmp_Af10_Det",
    "Tmp_Af11", "Tmp_Inversion", "Tmp_Anexo_Contingencia", "Tmp_Anexo_Saldo_Cuenta",
    "Tmp_Anexo_Saldo_Cuentam", "Tmp_Anexo_Saldo_Cuentat", "Tmp_Anexo_Transferencia",
    "Tmp_Anexo_Transferencia_Func", "Tmp_Anexo_Transferencia_Dpto", "Foa_Personal_Entidad",
    "Foa_Movimiento_Activo", "Foa_Movimiento_Pensionista", "Tmp_Registro_Contador",
};

// Each of the three _Log tables is listed along with the table it is named after. Tipo_Monto_Ejec
// is in the DM list too.
constexpr std::string_view kPL[] = {
    "Padron_Persona", "Padron_Error", "Padron_Persona_Log", "Grupo_X_Categoria_Ocupacional_728",
    "Tipo_Monto_Ejec", "Personal_Titular", "Personal_Titular_Det", "Personal_Det_Error",
    "Personal_Titular_Det_Log", "Personal_Titular_Det_Monto", "Personal_Beneficiario",
    "Personal_Beneficiario_Log", "Padron_Novedad",
};

// The FP list for unit type "M". All 19 names are also in kFPother, so a table added for every
// unit type has to be entered in both lists.
constexpr std::string_view kFPM[] = {
    "Control_Presupuesto", "Programa", "Sub_Programa", "Proyecto_Snip", "Tmp_Act_Proy",
    "Tmp_Act_Proy_x_Entidad", "Tmp_Componente", "Tmp_Finalidad", "Pp_Formulacion_Pliego_Cab",
    "Pp_Formulacion_Pliego_Det", "Pp_Meta", "Pp_Formulacion", "Pp_Formulacion_Gastos",
    "Pp_Formula_Generica_Gto", "Pp_Formulacion_Ingresos", "Pp_Formulacion_Ingresos_Det",
    "Pp_Formulacion_Personal", "Pp_Formulacion_Personal_Detalle", "Control_Techo_Formulacion",
};

// The FP list for every unit type other than "M", including an empty one. It holds the 19 names of
// kFPM and 19 more: the _Tap tables, the Pp_Proy and Pp_Resultado groups, and four tables that the
// DM list carries as well, such as Fuente_Financ.
constexpr std::string_view kFPother[] = {
    "Control_Presupuesto", "Programa", "Sub_Programa", "Proyecto_Snip", "Act_Proy_Nombre",
    "Act_Proy_x_Entidad", "Tmp_Act_Proy", "Tmp_Act_Proy_x_Entidad", "Tmp_Componente",
    "Tmp_Finalidad", "Fuente_Financ", "Fuente_Financ_Ejec", "Pp_Formulacion_Pliego_Cab",
    "Pp_Formulacion_Pliego_Cab_Tap", "Pp_Formulacion_Pliego_Det", "Pp_Formulacion_Pliego_Det_Tap",
    "Pp_Meta", "Pp_Formulacion", "Pp_Formulacion_Tap", "Pp_Formulacion_Gastos",
    "Pp_Formula_Generica_Gto", "Pp_Formulacion_Ingresos", "Pp_Formulacion_Ingresos_Det",
    "Pp_Formulacion_Personal", "Pp_Formulacion_Personal_Detalle", "Control_Techo_Formulacion",
    "Control_Techo_Formulacion_Tap", "Pp_Proy_Control_Ficha", "Pp_Proy_Comp_Cab",
    "Pp_Proy_Comp_Det", "Pp_Proy_Comp_Meta", "Pp_Proy_Comp_Fte", "Pp_Proy_Comp_Acum",
    "Pp_Proy_Entidad_Cab", "Pp_Proy_Entidad_Det", "Pp_Resultado_Cab", "Pp_Resultado_Obj",
    "Pp_Resultado_Ind",
};

// Persona is also in the KV, PS and DM lists, so c_Persona is one cursor shared by all the sets
// built from them.
constexpr std::string_view kDP[] = {
    "Persona", "Control_Deuda", "Censo_Deuda", "Credito", "Tramo", "Tramo_Desembolso",
    "Beneficiario_Tramo", "Desembolso", "Tasa_Interes", "Calendario_Amortizacion",
    "Calendario_Interes", "Calendario_Comision", "Pagos",
};

// The only list that goes to the master set, and the only one that names Control_Transmision
// itself. Many of its tables belong to a module list as well, for example Persona, Meta, Gasto and
// Pp_Formulacion. Closing or emptying the master set therefore also affects those aliases for the
// module's set. Ejecutora appears in no other list, and abre_tablas opens it with the again flag.
constexpr std::string_view kDM[] = {
    "Control_Transmision", "Users", "Menus", "Users_Menu", "Users_Opcion", "Users_Menu_Tp",
    "Users_Opcion_Tp", "Menu_x_Tipo_Unidad", "Ciclo", "Fase", "Entidad_Inversionista", "Maestro",
    "Maestro_Detalle", "Grupo_Documento", "Maestro_Documento", "Maestro_Documento_Ref",
    "Combina_Ambito_Ep", "Par_Ope", "Tipo_Cambio", "Tipo_Unidad_x_Ambito", "Tipo_Giro",
    "Periodo_Ejecucion", "Tipo_Operacion", "Tipo_Recurso", "Prioridad_Tipo_Recurso",
    "Formulacion_x_Tipo_Unidad", "Tipo_Cambio_Macroeconomico", "Unidad_Medida",
    "Unidad_Medida_Anual", "Pais", "Region", "Departamento", "Provincia", "Distrito",
    "Categoria_Gasto", "Grupo_Gasto", "Modalidad_Gasto_Nombre", "Modalidad_Gasto",
    "Elemento_Gasto_Nombre", "Elemento_Gasto", "Elemento_Grupo_Gasto", "Clase_Ingreso",
    "Tipo_Ingreso", "Sub_Tipo_Ingreso", "Elemento_Ingreso", "Grupo_Gasto_Social",
    "Clase_Gasto_Social", "Prioridad_Gasto_Social", "Sector", "Pliego", "Gestora", "Ejecutora",
    "Funcion", "Programa_Nombre", "Sub_Programa_Nombre", "Act_Proy_Nombre", "Componente_Nombre",
    "Programa", "Sub_Programa", "Act_Proy", "Componente", "Estrategia_Nacional_Nombre",
    "Estrategia_Nacional", "Finalidad", "Componente_Finalidad", "Origen", "Fuente_Financ",
    "Fuente_Financ_Agregada", "Fuente_Financ_x_Tipo_Presup", "Fuente_Financ_Elemento_Ing",
    "Banco", "Casilla", "Convenio_Organismo", "Convenio_Organismo_Fondo", "Convenio_Proyecto",
    "Validacion_Contable", "Validacion_Presupuestal", "Maestro_Anexo_Cab", "Maestro_Anexo_Det",
    "Sector_Snip", "Naturaleza_Snip", "Intervencion_Snip", "Mensaje_Error", "Tipo_Documento",
    "Tipo_Beneficiario", "Motivo_Inactivacion", "Situacion_Laboral", "Grupo_Pea",
    "Condicion_Laboral", "Regimen_Pensionario", "Regimen_Laboral", "Codigo_Riesgo", "Afp",
    "Situacion_x_Codigo_Riesgo", "Grupo_Ocupacional_Nombre", "Grupo_x_Categoria_Ocupacional",
    "Cadena_Laboral", "Situacion_x_Grupo_Ocupacional", "Situacion_x_Regimen_Pensionario",
    "Regimen_x_Grupo_Ocupacional", "Regimen_Laboral_x_Regimen_Pensionario", "Valida_Mcpp",
    "Tipo_Monto", "Tipo_Monto_Ejec", "Tipo_Complementaria", "Elemento_Complementaria",
    "Operacion", "Operacion_Fase", "Operacion_Asiento", "Operacion_Cuenta",
    "Operacion_Cuenta_Ue2", "Plan_Ctb_Mayor", "Plan_Ctb_Sub_Cta", "Plantilla",
    "Plantilla_Asiento", "Plantilla_Cuenta", "To", "To_Detalle", "Persona", "Persona_Cp",
    "Proveedor_Servicio", "Pp_Valida_Formula", "Valida_Funcional_Tr", "Valida_Especifica_Gto",
    "Entidad_Estado", "Control_Entidad", "Pliego_Ejecutora", "Fuente_Financ_Ejec", "Medio_Pago",
    "Cta_Cte", "Cta_Bco", "Componente_Ejec", "Meta", "Meta_Trimestral", "Meta_Encargo",
    "Act_Proy_x_Entidad", "Estrategia_Nacional_Ejec", "Pp_Cadena_Funcional_Ejec", "Ingreso",
    "Gasto", "Responsable_Ejecutora", "Proyecto_Snip_Nombre", "Proyecto_Snip",
    "Combina_Tipo_Gasto", "Casilla_Ejec", "Acumulado", "Calendario_Detalle",
    "Pp_Formula_Tope_Gto", "Pp_Formula_Tope_Ing", "Tmp_Act_Proy_x_Entidad", "Tmp_Act_Proy",
    "Tmp_Componente", "Tmp_Finalidad", "Tmp_Componente_Ejec", "Pp_Formulacion_Pliego_Cab_Tap",
    "Pp_Formulacion_Pliego_Det_Tap", "Pp_Meta", "Pp_Formulacion", "Pp_Formulacion_Tap",
    "Pp_Formulacion_Gastos", "Pp_Formula_Generica_Gto", "Pp_Formulacion_Ingresos",
    "Pp_Formulacion_Ingresos_Det", "Pp_Formulacion_Personal", "Pp_Formulacion_Personal_Detalle",
    "Pp_Formula_Modificacion_Gto", "Pp_Formula_Modificacion_Ing", "Pp_Formula_Acumulado_Act_Proy",
    "Cadena_Funcional_Programatica", "Finalidad_GURT", "Tmp_Balance_General_Rpt",
    "Tmp_Estado_Gestion_Rpt", "Tmp_Estado_Financiero_Det", "Tmp_F4", "Contrato_Ps",
    "Seccion_Ciiu", "Categoria_Ciiu", "Grupo_Ciiu", "Elemento_Ciiu", "Clasificador_Bien",
    "Grupo_Bien_Serv", "Clase_Bien_Serv", "Familia_Bien_Serv", "Catalogo_Bien_Serv",
};
}  // namespace

// The spans look into constant arrays, so the result stays valid for the whole run and nothing is
// copied. Codes are compared exactly: "dm" or "DM " gives the empty list, the same as an unknown
// code, and no error is raised. The unit type matters for FP alone.
std::span<const std::string_view> moduleMembers(std::string_view code, std::string_view unit_type) {
  if (code == "CS" || code == "PC") return kSysCont;
  if (code == "KV") return kKV;
  if (code == "PS") return kPS;
  if (code == "PN") return kPN;
  if (code == "EF") return kEF;
  if (code == "PL") return kPL;
  // The two arrays differ in length and so in type, which is why one side is turned into a span
  // explicitly; the other then converts to match. The comparison is exact, so "m" or a padded "M "
  // selects the longer list.
  if (code == "FP") return unit_type == "M" ? std::span<const std::string_view>(kFPM) : kFPother;
  if (code == "DP") return kDP;
  if (code == "DM") return kDM;
  return {};
}

// Appends to the chosen set and leaves the other untouched. Neither set is cleared first and
// duplicates are not looked for, so a caller that wants a fresh set passes an empty one. Code DP
// on an empty table gives 14 names: Control_Transmision and then the 13 of kDP in list order,
// which is also the order in which abre_tablas opens them.
void armaArreglo(TableSet& table, TableSet& master, std::string_view code,
                 std::string_view unit_type) {
  TableSet& target = code == "DM" ? master : table;
  // DM is left out because its list already starts with this name, and adding it here would enter
  // it twice. For an unknown code this entry is the only one the set receives.
  if (code != "DM") target.emplace_back(kControl[0]);
  for (std::string_view name : moduleMembers(code, unit_type)) target.emplace_back(name);
}

}  // namespace kova
