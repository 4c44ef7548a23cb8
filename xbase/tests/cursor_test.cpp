// Cursors behave as tables, in memory and after spilling to a file.
#include "xbase/cursor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "xbase/error.h"

using namespace kova::xbase;

TEST(Cursor, SpillsPastItsLimitAndKeepsWorkingThroughPack) {
  CursorOptions o;
  o.spillBytes = 4096;
  auto c = makeCursor("c_work", parseFieldList("K I, NAME C(20), NOTE M"), o);
  auto* spill = dynamic_cast<SpillStorage*>(&c->storage());
  ASSERT_NE(spill, nullptr);
  EXPECT_FALSE(spill->spilled());
  for (int i = 1; i <= 500; ++i) {
    c->appendBlank();
    c->replace({{0, Value::integer(i)}, {1, Value::string("row " + std::to_string(i))},
                {2, Value::string(std::string(static_cast<std::size_t>(i % 7), 'm'))}});
    if (i % 2 == 0) c->deleteRecord();
  }
  c->flush();
  EXPECT_TRUE(dynamic_cast<SpillStorage*>(&c->storage())->spilled());
  const std::filesystem::path folder =
      std::filesystem::path(dynamic_cast<SpillStorage*>(&c->storage())->spillFile()).parent_path();
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(c->count(), 250u);
  c->pack();
  EXPECT_EQ(c->recordCount(), 250u);
  c->goBottom();
  EXPECT_EQ(c->getValue("K").asInteger(), 499);
  EXPECT_EQ(c->getValue("NOTE").asString(), std::string(499 % 7, 'm'));
  c->zap();
  EXPECT_TRUE(c->eof());
  EXPECT_EQ(c->name(), "c_work");
  // The temporary folder it made for want of one goes with it.
  c.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A work cursor emptied or packed keeps the long names it was made with.
TEST(Cursor, ZapAndPackKeepLongFieldNames) {
  auto named = [](const char* name) {
    FieldDef f = makeField("X", 'C', 1);
    f.name = name;
    return f;
  };
  auto c = makeCursor("c_long", {named("ESTADO_ENVIO"), named("ESTADO_ENVIADO"), makeField("K", 'N', 4)});
  c->appendBlank();
  c->pack();
  c->zap();
  std::vector<std::string> names;
  for (const FieldDef& f : c->fields()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ESTADO_ENVIO", "ESTADO_ENVIADO", "K"}));
}
