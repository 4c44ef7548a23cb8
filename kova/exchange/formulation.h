// The budget-formulation merge rules of the master-data load: how the rows
// of a transmission of submodule RAF (any table), CFP or NOV (finalities,
// Tmp_Finalidad) and CFF, NOV or CFP (component chains, Tmp_Componente_Ejec)
// reach the installed tables. A RAF transmission replaces the unit's
// formulation of a budget type (the old rows stay as deleted rows with filler
// keys), writes every row under two budget types, and derives the programme
// chain and the running spending totals from its goal and spending rows.
//
// FormulationRules works on the buffered tables of the load's RowMerger
// inside the transmission's transaction; the caller saves, commits or rolls
// back. FormulationFileState lives for one file (the accumulation keys that
// the file's first goal row sets) and the UniqueNames for the whole run.
// Failures are exceptions (the engine's XbaseError, RecordInUse among them,
// or KovaError for a budget type that is not two digits); the caller turns
// them into a failed transmission.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kova/exchange/formulation_names.h"
#include "kova/exchange/master_load_rows.h"

namespace kova {

class Session;

// The keys of the accumulations that run after a committed transmission.
struct FormulationKeys {
  bool set = false;
  // acumula_mfp: year + unit + budget type.
  std::string ano, sec, tipo;
  // carga_fichas: year + level ("01" the unit, "02" the sector) + unit +
  // budget type; the sector's only when the unit is a sector head.
  std::string sheetTipo;
  bool sectorToo = false;
};

struct FormulationFileState {
  explicit FormulationFileState(UniqueNames& n) : names(n) {}
  UniqueNames& names;
  FormulationKeys keys;
};

// True when the row rules of this file pair apply to the target under the
// submodule (the three-letter code at the start of `submodulo`).
bool isFormulationTarget(std::string_view target, std::string_view submodulo);

// The tables saved after the target's rows, in order; empty when the
// general rule (the target alone) applies.
std::vector<std::string> formulationSaveGroup(std::string_view target, std::string_view submodulo);

// "t" and "t + d" of a RAF row of type t, two digits each.
std::vector<std::string> budgetTypesOf(std::string_view tipo, std::string_view unit_type);

class FormulationRules {
 public:
  FormulationRules(Session& s, RowMerger& m, FormulationFileState& file, std::string archivo, std::string submodulo);

  // The replacement before a RAF goal transmission: the unit's rows of the
  // budget types the goal rows carry, in the 18 formulation tables, become
  // deleted rows with filler keys and are saved at once (so the index knows
  // their new keys before anything is inserted).
  void replaceBeforeGoals(xbase::Table& goals, const std::vector<std::uint32_t>& rows);

  // Applies the transmission's rows of one member (work-cursor record
  // numbers in cursor order) to the target.
  void apply(std::string_view target, xbase::Table& cursor, const std::vector<std::uint32_t>& rows);

 private:
  struct Row;
  // The transmission's goal rows (c_Pp_Meta) by year, unit and goal.
  struct GoalIndex {
    xbase::Table* cursor = nullptr;
    std::map<std::string, std::uint32_t> rows;
  };
  void goalRow(Row& r);
  void spendingRow(Row& r, const GoalIndex& goals);
  void incomeOrOtherRow(std::string_view target, Row& r, bool rule_21_31);
  void finalityRow(Row& r);
  void chainRow(Row& r);
  void chainHeads(Row& r, const std::string& table, const std::string& tag, const std::string& names_table,
                  xbase::RowId name_row, bool is_act_proy);
  bool allowed(const Row& r, const std::string& x, bool rule_21_31) const;
  // budgetTypesOf for the row; a refusal names the row, its field and why.
  std::vector<std::string> typesOf(const Row& r) const;
  std::string chainNumber(const Row& r);
  bool open(std::string_view table) const;

  Session& s_;
  RowMerger& m_;
  FormulationFileState& file_;
  std::string archivo_, sub_;
  // Group keys of the rows (or, where the type is part of the target, of the
  // row-and-type applications) already applied in this member.
  std::set<std::string> seen_;
  // The counter of component chains and the numbers it gave, by chain.
  int counter_ = 0;
  std::map<std::string, int> chainNumbers_;
  std::map<std::string, int> countersByType_;
};

}  // namespace kova
