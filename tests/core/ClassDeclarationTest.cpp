// A class that derives from a declared class but forgets its own declaration
// must not pass for its parent: refused at compile time by the templates that
// see the class, and ended loudly at run time by the first class question.
#include <gtest/gtest.h>

#include "LQInterfaced.h"
#include "LQObject.h"
#include "LQStreams.h"

namespace limpet {
namespace {

class TDeclaredBase : public TObject {
  LIMPET_CLASS(TDeclaredBase)
};
LIMPET_DEFINE_CLASS(TDeclaredBase, TObject)

// Forgot LIMPET_CLASS: would answer "TDeclaredBase".
class TForgetful : public TDeclaredBase {};

// Declared again below an undeclared class: fine for itself.
class TDeclaredBelow : public TForgetful {
  LIMPET_CLASS(TDeclaredBelow)
};
LIMPET_DEFINE_CLASS(TDeclaredBelow, TDeclaredBase)

// A direct subclass of the root that forgot its declaration.
class TBareObject : public TObject {};

class TCountedDeclared : public TInterfacedObject {
  LIMPET_CLASS(TCountedDeclared)
};
LIMPET_DEFINE_CLASS(TCountedDeclared, TInterfacedObject)

class TCountedForgetful : public TInterfacedObject {};

// A stream class of the library's own, subclassed without a declaration.
class TForgetfulStream : public TMemoryStream {};

// Compile time: the concept tells them apart, and MakeRef refuses the ones
// without a declaration (so the call does not even form).
static_assert(DeclaresClass<TObject>);
static_assert(DeclaresClass<TDeclaredBase>);
static_assert(DeclaresClass<TDeclaredBelow>);
static_assert(DeclaresClass<TMemoryStream>);
static_assert(!DeclaresClass<TForgetful>);
static_assert(!DeclaresClass<TBareObject>);
static_assert(!DeclaresClass<TForgetfulStream>);
static_assert(!DeclaresClass<int>);
template <class T>
concept CanMakeRef = requires { MakeRef<T>(); };
static_assert(CanMakeRef<TCountedDeclared>);
static_assert(!CanMakeRef<TCountedForgetful>);

TEST(ClassDeclaration, DeclaredClassesAnswerForThemselves) {
  TDeclaredBase base;
  EXPECT_EQ(base.ClassName(), "TDeclaredBase");
  TDeclaredBelow below;
  EXPECT_EQ(below.ClassName(), "TDeclaredBelow");
  EXPECT_TRUE(below.InheritsFrom(TDeclaredBase::Class()));
  TObject root;
  EXPECT_EQ(root.ClassName(), "TObject");
  EXPECT_TRUE(IsLiveObject(&below, TDeclaredBase::Class()));
}

TEST(ClassDeclarationDeathTest, AnUndeclaredClassEndsTheProcessAtItsFirstClassQuestion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Creating and destroying such an object, and using it otherwise, is fine.
  {
    TForgetful quiet;
    TForgetfulStream stream;
    stream.WriteBuffer("abc", 3);
    EXPECT_EQ(stream.Size(), 3);
    EXPECT_TRUE(IsLiveObject(&quiet));  // no class asked
  }
  const char* message = "does not declare itself: add LIMPET_CLASS";
  EXPECT_DEATH(
      {
        TForgetful o;
        (void)o.ClassType();
      },
      message);
  EXPECT_DEATH(
      {
        TForgetful o;
        (void)o.ClassName();
      },
      "class .*TForgetful.*it would answer as .*TDeclaredBase");
  EXPECT_DEATH(
      {
        TBareObject o;
        (void)o.InheritsFrom(TObject::Class());
      },
      "TBareObject.*it would answer as limpet::TObject");
  EXPECT_DEATH(
      {
        TForgetfulStream s;
        (void)IsLiveObject(&s, TStream::Class());
      },
      "TForgetfulStream.*it would answer as limpet::TMemoryStream");
  EXPECT_DEATH(
      {
        auto* o = new TCountedForgetful();
        TRef<TCountedForgetful> held(o);
        (void)held->ClassName();
      },
      message);
}

}  // namespace
}  // namespace limpet
