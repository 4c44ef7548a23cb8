// Tags written here, read back by an independent CDX reader (the Perl XBase
// module installed by the set-up).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/file.h"
#include "xbase/cdx_file.h"
#include "xbase/cdx_key.h"

using namespace kova::xbase;

namespace {
// Writes tags with this engine, has the Perl module walk them in a separate process, and compares
// the printed lines with the expected ones. Both tests skip when the module does not load. Each
// writes its index inside an inner block, so the writer is destroyed before a reader opens the
// file, and removes its temporary directory as the last step, since perlWalk leaves its output
// there.
bool perlReaderPresent() { return std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0; }

// "key<TAB>recno" lines in the order the Perl reader walks the tag.
std::vector<std::string> perlWalk(const std::string& cdx, const std::string& tag, const std::string& type,
                                  const std::string& dir) {
  const std::string out = dir + "/" + tag + ".txt";
  // Single quotes keep the shell from expanding Perl's variables. The path, tag and type are
  // passed unquoted, so they must contain no blanks or shell characters.
  const std::string cmd = "perl -MXBase::Index -e '"
                          "my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => $ARGV[2]) "
                          "or die XBase::Index->errstr; $i->prepare_select; "
                          "while (my ($k, $v) = $i->fetch) { print \"$k\\t$v\\n\" }' " +
                          cdx + " " + tag + " " + type + " > " + out;
  // The function returns a value, which rules out ASSERT here; after a failed command it still
  // returns whatever lines were written.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
}  // namespace

TEST(CdxInterop, PerlReaderWalksOurTagsInKeyOrder) {
  if (!perlReaderPresent()) GTEST_SKIP() << "Perl XBase module not installed";
  const std::string dir = kova::platform::makeTempDir("kova-cdx-perl-");
  const std::string path = dir + "/ours.cdx";
  // A fixed seed gives the same keys on every run.
  std::mt19937 rng(11);
  std::vector<CdxEntry> names, numbers, ints;
  std::vector<std::string> words = {"ANA", "LUIS", "MARIA JOSE", "PEDRO", "ANA MARIA", "JOSE", "Z"};
  for (std::uint32_t r = 1; r <= 4000; ++r) {
    // Seven words with 97 numbers make at most 679 names for 4000 records, so many entries share a
    // key and the order of their record numbers is tested too.
    std::string w = words[rng() % words.size()] + std::to_string(rng() % 97);
    names.push_back({cdxCharacterKey(w, 12), r});
    // Gives quarters from -2500 to 2500, which binary doubles hold exactly, so both sides can
    // print the same text.
    numbers.push_back({cdxDoubleKey((static_cast<double>(rng() % 20001) - 10000.0) / 4.0), r});
    // Values stay between 0 and 99999, so reading them as signed or unsigned gives the same
    // number.
    ints.push_back({cdxIntegerKey(static_cast<std::int32_t>(rng() % 100000)), r});
  }
  {
    auto f = CdxFile::create(std::make_unique<FileStorage>(
        kova::platform::File::open(path, kova::platform::OpenMode::Create)));
    CdxTagInfo s;
    s.name = "NAME";
    s.expression = "name";
    s.key_length = 12;
    // The entries arrive in record order; createTag brings them into key order itself.
    f->createTag(s, names);
    s.name = "AMOUNT";
    s.expression = "amount";
    s.key_length = 8;
    f->createTag(s, {}).setPad('\0');
    CdxTag& amount = *f->findTag("AMOUNT");
    for (const auto& e : numbers) amount.insert(e.key, e.recno);  // grown by splits, not built
    s.name = "CODE";
    s.expression = "code";
    s.key_length = 4;
    CdxTag& code = f->createTag(s, {});
    code.setPad('\0');
    for (const auto& e : ints) code.insert(e.key, e.recno);
    // Takes out entries 0, 3, 6 and so on, 1334 of the 4000, so the reader also meets leaves that
    // have had keys removed.
    for (std::size_t i = 0; i < ints.size(); i += 3) code.remove(ints[i].key, ints[i].recno);
  }
  auto f = CdxFile::open(std::make_unique<FileStorage>(kova::platform::File::open(path, kova::platform::OpenMode::Read)));
  // The expected lines come from this engine's own walk of the reopened file, so two readers are
  // compared over the same bytes. The format argument turns a raw key into the text Perl prints
  // for it.
  auto expect = [&](const std::string& tag, const std::string& type, auto format) {
    SCOPED_TRACE(tag);
    CdxTag* t = f->findTag(tag);
    if (type != "C") t->setPad('\0');
    std::vector<std::string> want;
    for (const auto& e : t->entries()) want.push_back(format(e.key) + "\t" + std::to_string(e.recno));
    auto got = perlWalk(path, tag, type, dir);
    // More than three pages means the walk has to pass from leaf to leaf.
    EXPECT_GT(t->pages().size(), 3u);
    EXPECT_EQ(got, want);
  };
  expect("NAME", "C", [](const std::string& k) { return rtrim(k); });
  expect("AMOUNT", "N", [](const std::string& k) {
    std::ostringstream o;
    // Perl prints numbers with 15 significant digits by default.
    o.precision(15);
    o << cdxDecodeDoubleKey(k);
    return o.str();
  });
  // The reader turns 4-byte keys back as unsigned after undoing the sign flip.
  expect("CODE", "N", [](const std::string& k) { return std::to_string(cdxDecodeIntegerKey(k)); });
  std::filesystem::remove_all(dir);
}

// Past 16 MiB the tag directory's record numbers (tag header offsets) need
// more than the 24 bits four-byte entries leave beside full-width counts:
// the entries grow, the counts stay, and the reader finds every tag.
TEST(CdxInterop, PerlReaderFindsEveryTagOfAFileLargerThan16MiB) {
  if (!perlReaderPresent()) GTEST_SKIP() << "Perl XBase module not installed";
  const std::string dir = kova::platform::makeTempDir("kova-cdx-perl-");
  const std::string path = dir + "/big.cdx";
  constexpr std::uint32_t kKeys = 1000000;
  std::vector<CdxEntry> big, small;
  for (std::uint32_t r = 1; r <= kKeys; ++r) {
    // The multiplier is odd, so multiplication modulo 2^32 maps different r to different v; r = 2
    // wraps to 1013904226.
    const std::uint32_t v = r * 2654435761u;  // scattered, distinct
    // The longest text is 10 + 1 + 4 + 1 + 7 = 23 characters, so nothing is cut at 40.
    big.push_back({cdxCharacterKey(std::to_string(v) + "-" + std::to_string(v % 9973) + "-" + std::to_string(r), 40), r});
  }
  std::sort(big.begin(), big.end(), [](const CdxEntry& a, const CdxEntry& b) {
    return a.key != b.key ? a.key < b.key : a.recno < b.recno;
  });
  for (std::uint32_t r = 1; r <= 300; ++r) small.push_back({cdxCharacterKey("K" + std::to_string(r), 10), r});
  // Text order is not numeric order: K10 comes before K2.
  std::sort(small.begin(), small.end(), [](const CdxEntry& a, const CdxEntry& b) { return a.key < b.key; });
  {
    auto f = CdxFile::create(std::make_unique<FileStorage>(
        kova::platform::File::open(path, kova::platform::OpenMode::Create)));
    CdxTagInfo s;
    s.expression = "x";
    s.name = "B";
    s.key_length = 40;
    // The large tag goes first so that the headers of A and Z land behind its pages, at high
    // offsets.
    f->createTag(s, big);
    for (const char* name : {"A", "Z"}) {
      s.name = name;
      s.key_length = 10;
      f->createTag(s, small);
    }
  }
  ASSERT_GT(std::filesystem::file_size(path), 16u << 20);
  auto f = CdxFile::open(std::make_unique<FileStorage>(kova::platform::File::open(path, kova::platform::OpenMode::Read)));
  ASSERT_EQ(f->tags().size(), 3u);
  // 1 << 24 is the first offset that 24 bits cannot hold; without this check the test could pass
  // on small offsets alone.
  EXPECT_GT(f->findTag("Z")->info().header_offset, 1u << 24);
  for (const char* name : {"A", "Z"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> want;
    for (const auto& e : small) want.push_back(rtrim(e.key) + "\t" + std::to_string(e.recno));
    EXPECT_EQ(perlWalk(path, name, "C", dir), want);
  }
  const auto got = perlWalk(path, "B", "C", dir);
  // Must stop the test on a mismatch, because the loop below indexes got by positions in big.
  ASSERT_EQ(got.size(), big.size());
  // Compares 1004 evenly spaced entries; together with the equal count this samples the whole
  // walk.
  for (std::size_t i = 0; i < big.size(); i += 997)
    ASSERT_EQ(got[i], rtrim(big[i].key) + "\t" + std::to_string(big[i].recno)) << i;
  std::filesystem::remove_all(dir);
}
