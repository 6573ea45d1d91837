// Root object class, class references and the registry of live objects.
//
// Every class of the library that callers may refer to "as a class" derives
// from TObject and has exactly one descriptor object (a TClass, or a subclass
// of TClass that carries class-level virtual operations). The descriptor is
// reached from the class (`T::Class()`) and from every instance
// (`obj->ClassType()`), so a `const TClass*` is a class reference: it can be
// stored, compared, asked its name and its ancestry, asked class-level
// questions, and (for classes that allow it) asked to create an instance.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace limpet {

class TObject;

// Reports a class that answers class questions with the descriptor of a
// class it derives from, because it lacks its own declaration macro, and
// ends the process: its answers would be wrong, not merely missing. Called
// by the library's class machinery, not by programs.
LIMPET_API void ReportUndeclaredClass(const std::type_info& actual, const std::type_info& declared) noexcept;

namespace detail {
// Called by every ClassType(): `actual` is the object's own class, `declared`
// the class whose ClassType() runs. They differ only when the object's class
// (or a class between the two) was declared without LIMPET_CLASS.
inline void CheckDeclaredClass(const std::type_info& actual, const std::type_info& declared) noexcept {
  if (actual != declared) ReportUndeclaredClass(actual, declared);
}
}  // namespace detail

// True when T declares its own class (LIMPET_CLASS or LIMPET_CLASS_AS in its
// body) rather than inheriting the declaration of the class it derives from.
// A class without its own declaration would give its parent's name and
// class-level answers; the library's templates refuse it at compile time
// (MakeRef, the descriptor templates), and any object of it ends the process
// with a message at its first class question (ClassType, ClassName,
// InheritsFrom, IsLiveObject with a class).
template <class T>
concept DeclaresClass = std::derived_from<T, TObject> && requires { typename T::TDeclaredClass; } &&
                        std::same_as<typename T::TDeclaredClass, T>;

// Descriptor of one class. Instances live for the lifetime of the module that
// defines the class (function-local statics); when a shared object that
// defined classes is unloaded, its descriptors are destroyed and the
// class-unload notification runs for each of them.
class LIMPET_API TClass {
 public:
  TClass(const char* name, const TClass* parent) noexcept;
  TClass(const TClass&) = delete;
  TClass& operator=(const TClass&) = delete;
  virtual ~TClass();

  const char* ClassName() const noexcept { return FName; }
  const TClass* ClassParent() const noexcept { return FParent; }
  // True when this class is `ancestor` or derives from it.
  bool InheritsFrom(const TClass* ancestor) const noexcept;
  // Creates an instance with the class's parameterless constructor; returns
  // null when the class has none (abstract classes, classes whose
  // constructors need arguments: their descriptors offer typed factories).
  virtual TObject* CreateInstance() const { return nullptr; }

 private:
  const char* FName;
  const TClass* FParent;
};

// Descriptor implementation for class T with descriptor base Desc. Desc must
// derive from TClass; its constructor arguments are forwarded.
template <class T, class Desc = TClass>
class TClassOf : public Desc {
 public:
  using Desc::Desc;
  TObject* CreateInstance() const override {
    static_assert(DeclaresClass<T>, "a class with a descriptor declares its class with LIMPET_CLASS");
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
      return new T();
    } else {
      return nullptr;
    }
  }
};

// Class-unload notification: called with each descriptor as it is destroyed
// (a shared object being unloaded, or the process ending). At most a small
// fixed number of hooks can be installed; AddClassUnloadHook returns false
// when there is no room left.
using TClassUnloadHook = void (*)(const TClass* cls);
LIMPET_API bool AddClassUnloadHook(TClassUnloadHook hook) noexcept;
LIMPET_API void RemoveClassUnloadHook(TClassUnloadHook hook) noexcept;

class LIMPET_API TObject {
 public:
  TObject() noexcept;
  TObject(const TObject&) noexcept;
  TObject& operator=(const TObject&) noexcept { return *this; }
  virtual ~TObject();

  using TDeclaredClass = TObject;
  static const TClass* Class() noexcept;
  virtual const TClass* ClassType() const noexcept {
    detail::CheckDeclaredClass(typeid(*this), typeid(TObject));
    return Class();
  }

  std::string ClassName() const { return ClassType()->ClassName(); }
  bool InheritsFrom(const TClass* ancestor) const noexcept {
    return ClassType()->InheritsFrom(ancestor);
  }

  // Runs just before a checked destruction (Free). A class may refuse its
  // destruction here by raising an error; the object then stays intact.
  virtual void BeforeDestruction() {}
  // Checked destruction: BeforeDestruction, then delete.
  void Free();
};

// True when `p` is the address of a live TObject (constructed and not yet
// destroyed) whose class is `cls` or derives from it. Never dereferences a
// pointer that is not registered as live. A null `cls` means any class.
LIMPET_API bool IsLiveObject(const void* p, const TClass* cls = nullptr) noexcept;

}  // namespace limpet

// Declares the class-reference plumbing in a class body. Use the _AS form when
// the class has its own descriptor type (a TClass subclass with class-level
// virtual operations).
#define LIMPET_CLASS(Self)                                               \
 public:                                                                 \
  using TDeclaredClass = Self;                                           \
  static const ::limpet::TClass* Class() noexcept;                       \
  const ::limpet::TClass* ClassType() const noexcept override {          \
    ::limpet::detail::CheckDeclaredClass(typeid(*this), typeid(Self));   \
    return Self::Class();                                                \
  }

#define LIMPET_CLASS_AS(Self, Desc)                                      \
 public:                                                                 \
  using TDeclaredClass = Self;                                           \
  static const Desc* Class() noexcept;                                   \
  const Desc* ClassType() const noexcept override {                      \
    ::limpet::detail::CheckDeclaredClass(typeid(*this), typeid(Self));   \
    return Self::Class();                                                \
  }

// Defines Class() for a class declared with LIMPET_CLASS.
#define LIMPET_DEFINE_CLASS(Self, Parent)                                \
  const ::limpet::TClass* Self::Class() noexcept {                       \
    static const ::limpet::TClassOf<Self> descriptor(#Self, Parent::Class()); \
    return &descriptor;                                                  \
  }

// Defines Class() for a class declared with LIMPET_CLASS_AS; the last
// argument is the concrete descriptor type (deriving from Desc), which may be
// a template with several arguments.
#define LIMPET_DEFINE_CLASS_AS(Self, Parent, Desc, ...)                  \
  const Desc* Self::Class() noexcept {                                   \
    static const __VA_ARGS__ descriptor(#Self, Parent::Class());         \
    return &descriptor;                                                  \
  }

#endif  // LIMPET_CXX20
