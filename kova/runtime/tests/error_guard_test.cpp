/*
 * Checks how ErrorGuard turns a throwing step into a box for the operator and then either goes on
 * or ends the program. The fixture gives each test a new session with scripted box answers and a
 * recorded stack of transactions. The guard tests set the answer first, run their steps and then
 * look at what ran, what was shown or what was rolled back. The last test uses no guard and checks
 * only the number describeCurrentException gives each kind of exception.
 */
#include <gtest/gtest.h>

#include "kova/runtime/error_guard.h"
#include "platform/file.h"
#include "test_support.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/error.h"

namespace kova {
namespace {

using platform::BoxButtons;
using platform::BoxIcon;
using platform::BoxResult;

// Nested transactions that record the order they are rolled back in.
class RecordingTransactions : public TransactionPort {
 public:
  // The innermost transaction is at the back, so the size is the nesting level. rollbackInnermost
  // needs at least one open entry, as back() on an empty vector is undefined.
  std::vector<std::string> open;
  std::vector<std::string> rolledBack;
  int level() const override { return static_cast<int>(open.size()); }
  void rollbackInnermost() override {
    rolledBack.push_back(open.back());
    open.pop_back();
  }
};

struct GuardTest : ::testing::Test {
  ui::ScriptedUi boxes;
  // Must stay below boxes: members are built in declaration order, and the session keeps a pointer
  // to the UI it is given.
  Session s{platform::WorkingFolder("/nowhere"), boxes, testing::fixedNow};
  RecordingTransactions tx;
  void SetUp() override { s.setTransactions(&tx); }
};

TEST_F(GuardTest, OkAbandonsTheFailedStepAndGoesOn) {
  boxes.answer(BoxResult::Ok);
  s.setCurrentAlias("ejecutora");
  std::vector<int> ran;
  ErrorGuard guard(s, "updateversion");
  EXPECT_TRUE(guard.step("paso 1", [&] { ran.push_back(1); }));
  EXPECT_FALSE(guard.step("USE ejecutora EXCLUSIVE", [&] {
    throw xbase::XbaseError(xbase::ErrorCode::FileInUse, "ejecutora.dbf", "File is in use.");
    // Not reached; a 99 in ran would mean that the step had gone on past its failure.
    ran.push_back(99);
  }));
  EXPECT_TRUE(guard.step("paso 3", [&] { ran.push_back(3); }));
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_EQ(guard.failures(), 1);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  const auto box = boxes.boxes()[0];
  EXPECT_EQ(box.title, "Error del Sistema - Se recomienda llamar a Soporte KOVA");
  EXPECT_EQ(box.buttons, BoxButtons::OkCancel);
  EXPECT_EQ(box.icon, BoxIcon::Information);
  // The number is right-aligned in ten columns after one separating blank, hence ten blanks before
  // a single digit.
  EXPECT_NE(box.text.find("[  Número: ]          3\n"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("[  Mensaje: ] File is in use.\n"), std::string::npos);
  EXPECT_NE(box.text.find("[  Procedimiento: ] updateversion\n"), std::string::npos);
  EXPECT_NE(box.text.find("[  Detalles: ] ejecutora.dbf\n"), std::string::npos);
  EXPECT_NE(box.text.find("[  Nivel de Pila: ]          1\n"), std::string::npos);
  EXPECT_NE(box.text.find("[  Línea de Contenido: ] USE ejecutora EXCLUSIVE\n"), std::string::npos);
  EXPECT_NE(box.text.find("[  Tabla : ] ejecutora\n"), std::string::npos);
  EXPECT_NE(box.text.find("[  Fecha : ] 20/06/2007 06:05:09 PM\n"), std::string::npos);
  EXPECT_TRUE(tx.rolledBack.empty());
}

TEST_F(GuardTest, CancelRollsBackInnermostFirstAndEndsThroughOuterGuards) {
  boxes.answer(BoxResult::Cancel);
  tx.open = {"outer", "middle", "inner"};
  bool afterwards = false;
  ErrorGuard outer(s, "procesarxml");
  auto run = [&] {
    outer.step("llamada", [&] {
      ErrorGuard inner(s, "dbc_loadxml_normal");
      inner.step("grabar", [] { throw platform::IoError(platform::IoError::Kind::AccessDenied, "x.dbf", "denied"); });
      // Runs only if the inner step returns. On Cancel, ProgramEnd leaves through it, so the flag
      // must stay false.
      afterwards = true;
    });
  };
  EXPECT_THROW(run(), ProgramEnd);
  EXPECT_FALSE(afterwards);
  EXPECT_EQ(tx.rolledBack, (std::vector<std::string>{"inner", "middle", "outer"}));
  ASSERT_EQ(boxes.boxes().size(), 1u);  // the outer guard does not ask again
  // Two guarded routines are running when the inner step fails, so the level is 2 where the first
  // test saw 1.
  EXPECT_NE(boxes.boxes()[0].text.find("[  Nivel de Pila: ]          2\n"), std::string::npos);
  EXPECT_NE(boxes.boxes()[0].text.find("[  Número: ]       1705\n"), std::string::npos);
}

// ProgramEnd has to stay outside the std::exception family. Otherwise a routine with its own catch
// for std::exception would swallow it, and the run would go on after the operator chose Cancel.
TEST_F(GuardTest, ProgramEndIsNotCaughtByCodeCatchingStdException) {
  boxes.answer(BoxResult::Cancel);
  ErrorGuard guard(s, "r");
  bool swallowed = false;
  auto body = [&] {
    try {
      guard.step("s", [] { throw std::runtime_error("boom"); });
    } catch (const std::exception&) {
      swallowed = true;
    }
  };
  EXPECT_THROW(body(), ProgramEnd);
  EXPECT_FALSE(swallowed);
}

TEST_F(GuardTest, ErrorNumbersByKindOfFailure) {
  struct Case {
    std::function<void()> thrower;
    int number;
  } cases[] = {
      {[] { throw xbase::XbaseError(xbase::ErrorCode::RecordInUse, "t.dbf", "Record is in use"); }, 109},
      {[] { throw platform::IoError(platform::IoError::Kind::NotFound, "a", "missing"); }, 1},
      {[] { throw KovaError(1999, "own"); }, 1999},
      {[] { throw GlobalNotDeclared("gcano_eje"); }, 12},
      {[] { throw 42; }, 1098},
  };
  for (const Case& c : cases) {
    ErrorReport r;
    try {
      c.thrower();
    } catch (...) {
      // The call has to stand inside the handler, since only there is an exception current. The
      // catch-all is needed for the thrown int 42, which is no std::exception and is still
      // expected to give 1098.
      describeCurrentException(r);
    }
    EXPECT_EQ(r.number, c.number) << r.message;
  }
}

}  // namespace
}  // namespace kova
