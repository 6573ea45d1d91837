/*
 * Tests the object model: class descriptors with names, parents and ancestry checks; creating
 * instances from a descriptor; descriptors of a derived descriptor class that answer a class-level
 * virtual question; telling live objects from freed ones; reference-counted objects held by TRef;
 * FormatMessage; and TStringList. The classes at the top are shared by the tests, and each
 * LIMPET_DEFINE_CLASS pairs a class with its parent, which is what ClassParent and InheritsFrom
 * then follow.
 */
#include <gtest/gtest.h>

#include <memory>

#include "LQClasses.h"
#include "LQInterfaced.h"
#include "LQObject.h"
#include "LQSysUtils.h"

namespace limpet {
namespace {

class TAnimal : public TObject {
  LIMPET_CLASS(TAnimal)
};
class TLimpetShell : public TAnimal {
  LIMPET_CLASS(TLimpetShell)
};
LIMPET_DEFINE_CLASS(TAnimal, TObject)
LIMPET_DEFINE_CLASS(TLimpetShell, TAnimal)

// A descriptor with a class-level virtual question.
class TShapeClass : public TClass {
 public:
  using TClass::TClass;
  // Corners is virtual on the descriptor, so one class's descriptor can override it while TShape's
  // plain TClassOf descriptor keeps 0.
  virtual int32_t Corners() const { return 0; }
};
class TShape : public TObject {
  LIMPET_CLASS_AS(TShape, TShapeClass)
};
class TSquare : public TShape {
  LIMPET_CLASS_AS(TSquare, TShapeClass)
};
// TSquareClass is named as TSquare's descriptor in LIMPET_DEFINE_CLASS_AS below, which is how
// TSquare::Class()->Corners() answers 4.
class TSquareClass : public TClassOf<TSquare, TShapeClass> {
 public:
  using TClassOf::TClassOf;
  int32_t Corners() const override { return 4; }
};
using TShapeDescriptor = TClassOf<TShape, TShapeClass>;
LIMPET_DEFINE_CLASS_AS(TShape, TObject, TShapeClass, TShapeDescriptor)
LIMPET_DEFINE_CLASS_AS(TSquare, TShape, TShapeClass, TSquareClass)

TEST(ClassReference, NameAncestryAndOneDescriptorPerClass) {
  TLimpetShell shell;
  EXPECT_EQ(shell.ClassType(), TLimpetShell::Class());
  EXPECT_STREQ(TLimpetShell::Class()->ClassName(), "TLimpetShell");
  EXPECT_EQ(shell.ClassName(), "TLimpetShell");
  EXPECT_TRUE(shell.InheritsFrom(TAnimal::Class()));
  EXPECT_TRUE(shell.InheritsFrom(TObject::Class()));
  EXPECT_FALSE(TAnimal::Class()->InheritsFrom(TLimpetShell::Class()));
  // A null ancestor answers false rather than failing.
  EXPECT_FALSE(TAnimal::Class()->InheritsFrom(nullptr));
  EXPECT_EQ(TLimpetShell::Class()->ClassParent(), TAnimal::Class());
}

TEST(ClassReference, CreatesInstancesAndAnswersClassLevelQuestions) {
  const TClass* cls = TLimpetShell::Class();
  // CreateInstance hands back a new object that the caller owns, here through the unique_ptr.
  std::unique_ptr<TObject> made(cls->CreateInstance());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassType(), cls);

  const TShapeClass* shape = TSquare::Class();
  EXPECT_EQ(shape->Corners(), 4);
  EXPECT_EQ(TShape::Class()->Corners(), 0);
  TSquare sq;
  const TShape& asShape = sq;
  // Through a TShape reference, ClassType still returns TSquare's descriptor, typed as
  // TShapeClass, so the virtual call reaches the override and gives 4.
  EXPECT_EQ(asShape.ClassType()->Corners(), 4);
}

TEST(LiveObjects, TellsLiveObjectsFromFreedOnes) {
  auto* shell = new TLimpetShell();
  const void* address = shell;
  EXPECT_TRUE(IsLiveObject(address));
  EXPECT_TRUE(IsLiveObject(address, TAnimal::Class()));
  // A live object fails the check when asked about a class it does not derive from.
  EXPECT_FALSE(IsLiveObject(address, TStringList::Class()));
  delete shell;
  // Once deleted, the same address no longer counts as a live object.
  EXPECT_FALSE(IsLiveObject(address));
  EXPECT_FALSE(IsLiveObject(nullptr));
  int local = 0;
  // An address that never held a TObject is not live either.
  EXPECT_FALSE(IsLiveObject(&local));
}

class TCounted : public TInterfacedObject {
 public:
  explicit TCounted(bool* destroyed) : FDestroyed(destroyed) {}

 protected:
  // The destructor is protected, so the object ends through Free or the release of its last TRef,
  // not through delete.
  ~TCounted() override { *FDestroyed = true; }

 private:
  bool* FDestroyed;
};

TEST(Interfaced, CheckedFreeAndIntrusivePointer) {
  bool destroyed = false;
  auto* obj = new TCounted(&destroyed);
  EXPECT_EQ(obj->RefCount(), 0);
  {
    // Taking it into a TRef raises the count from 0 to 1.
    TRef<TCounted> ref(obj);
    EXPECT_EQ(obj->RefCount(), 1);
    // Held by someone: a direct destruction is refused and changes nothing.
    EXPECT_THROW(obj->Free(), EInvalidPointer);
    EXPECT_FALSE(destroyed);
    TRef<TCounted> copy = ref;
    EXPECT_EQ(obj->RefCount(), 2);
  }
  // Both TRefs went out of scope, the count fell from 2 to 0, and that destroyed the object.
  EXPECT_TRUE(destroyed);

  destroyed = false;
  auto* owned = new TCounted(&destroyed);
  // Free destroys only while the count is 0; above, with a count of 1, it threw.
  owned->Free();  // count 0: the creator may destroy it
  EXPECT_TRUE(destroyed);
}

TEST(FormatMessage, FillsDirectivesInOrder) {
  EXPECT_EQ(FormatMessage("Cannot open file %s", {"a/b.exe"}), "Cannot open file a/b.exe");
  EXPECT_EQ(FormatMessage("List index out of bounds (%d)", {-1}), "List index out of bounds (-1)");
  EXPECT_EQ(FormatMessage("Keysize for %s must be to %d-%d bytes", {"TCipher_Blowfish", 0, 56}),
            "Keysize for TCipher_Blowfish must be to 0-56 bytes");
  // %% gives a single percent sign, and a directive left without an argument stays in the text as
  // it was.
  EXPECT_EQ(FormatMessage("100%% of %s and %s", {"x"}), "100% of x and %s");
}

TEST(StringList, HoldsAnObjectPerLine) {
  TStringList list;
  int marker = 0;
  EXPECT_EQ(list.Add("one"), 0);
  EXPECT_EQ(list.AddObject("two", &marker), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(1), "two");
  EXPECT_EQ(list.Objects(1), &marker);
  EXPECT_EQ(list.Objects(0), nullptr);
  EXPECT_EQ(list.IndexOf("two"), 1);
  // Index 2 is past the last of the 2 lines, so it raises EListError.
  EXPECT_THROW(list.Strings(2), EListError);
  // Text ends every line with a newline, the last one included.
  EXPECT_EQ(list.Text(), "one\ntwo\n");
}

}  // namespace
}  // namespace limpet
