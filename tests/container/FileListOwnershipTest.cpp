// TFileList's typed face: entries handed over as std::unique_ptr, and the
// entries as a range of TFileEntry pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <ranges>
#include <string>
#include <vector>

#include "LQObList.h"
#include "Limpet.h"
#include "TestSupport.h"

namespace limpet {
namespace {

// An entry that counts its live instances.
class TCountedEntry : public TFileEntry {
  LIMPET_CLASS(TCountedEntry)
 public:
  explicit TCountedEntry(const std::string& name) {
    SetName(name);
    ++Live;
  }
  ~TCountedEntry() override { --Live; }
  static inline int Live = 0;
};
LIMPET_DEFINE_CLASS(TCountedEntry, TFileEntry)

std::unique_ptr<TFileEntry> Entry(const std::string& name) { return std::make_unique<TCountedEntry>(name); }

std::vector<std::string> Names(const TFileList& list) {
  std::vector<std::string> names;
  for (TFileEntry* e : list) names.push_back(e == nullptr ? "-" : e->Name());
  return names;
}

class FileListOwnership : public ::testing::Test {
 protected:
  void SetUp() override { TCountedEntry::Live = 0; }
  void TearDown() override { EXPECT_EQ(TCountedEntry::Live, 0) << "an entry was leaked or freed twice"; }
};

TEST_F(FileListOwnership, HandedOverEntriesAreFreedByTheListOnly) {
  {
    TFileList list;
    EXPECT_EQ(list.Add(Entry("a")), 0);
    EXPECT_EQ(list.Add(Entry("c")), 1);
    list.Insert(1, Entry("b"));
    EXPECT_EQ(TCountedEntry::Live, 3);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));
    list.SetItems(2, Entry("C"));  // the replaced entry goes at once
    EXPECT_EQ(TCountedEntry::Live, 3);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "C"}));
    list.Delete(0);
    EXPECT_EQ(TCountedEntry::Live, 2);
    // A derived entry made by make_unique converts on the way in.
    list.Add(std::make_unique<TKeptEntry>());
    EXPECT_EQ(list.Count(), 3);
  }
  EXPECT_EQ(TCountedEntry::Live, 0);
}

// A refused call leaves the entry with the pointer, which frees it; the list
// is unchanged.
TEST_F(FileListOwnership, ARefusedEntryIsFreedNotLost) {
  TFileList list;
  list.Add(Entry("a"));
  test::ExpectError<EListError>([&] { list.Insert(5, Entry("x")); }, "List index out of bounds (5)");
  test::ExpectError<EListError>([&] { list.SetItems(-1, Entry("y")); }, "List index out of bounds (-1)");
  EXPECT_EQ(TCountedEntry::Live, 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a"}));
}

static_assert(std::ranges::random_access_range<TListItems<TFileEntry>>);
static_assert(std::ranges::random_access_range<const TFileList&>);
static_assert(std::ranges::random_access_range<const TObjList&>);
static_assert(std::same_as<std::ranges::range_value_t<const TFileList&>, TFileEntry*>);

TEST_F(FileListOwnership, EntriesAsARangeWithoutCasts) {
  TFileList list;
  for (const char* name : {"kelp.jpg", "reef.png", "tide.csv"}) list.Add(Entry(name));
  list.Add(nullptr);  // a list may hold nulls; the range shows them

  TListItems<TFileEntry> items = list.Items();
  EXPECT_EQ(items.size(), 4);
  EXPECT_EQ(items[1]->Name(), "reef.png");
  EXPECT_EQ(items[3], nullptr);
  EXPECT_EQ(std::ranges::distance(items), 4);
  auto png = std::ranges::find_if(list, [](TFileEntry* e) { return e != nullptr && e->Name().ends_with(".png"); });
  ASSERT_NE(png, list.end());
  EXPECT_EQ(png - list.begin(), 1);
  EXPECT_EQ((*png)->Name(), "reef.png");
  std::vector<std::string> reversed;
  for (auto it = std::make_reverse_iterator(list.end()); it != std::make_reverse_iterator(list.begin()); ++it) {
    if (*it != nullptr) reversed.push_back((*it)->Name());
  }
  EXPECT_EQ(reversed, (std::vector<std::string>{"tide.csv", "reef.png", "kelp.jpg"}));
  std::vector<TFileEntry*> copied(list.begin(), list.end());
  EXPECT_EQ(copied.size(), 4u);
  EXPECT_EQ(copied[2], list.Items(2));

  // The range reads the list as it is at each step.
  auto first = list.begin();
  list.Exchange(0, 2);
  EXPECT_EQ((*first)->Name(), "tide.csv");
  list.Delete(3);
  EXPECT_EQ(items.size(), 3);
  test::ExpectError<EListError>([&] { (void)items[3]; }, "List index out of bounds (3)");

  // Any list: its items as TObject pointers.
  const TObjList& plain = list;
  int live = 0;
  for (TObject* o : plain) live += o->InheritsFrom(TFileEntry::Class()) ? 1 : 0;
  EXPECT_EQ(live, 3);
}

}  // namespace
}  // namespace limpet
