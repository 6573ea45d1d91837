#include "LQObject.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace limpet {

namespace {

// The registry is created on first use and deliberately never destroyed:
// objects and descriptors may be destroyed during process exit after every
// ordinary static has gone.
struct TLiveRegistry {
  std::mutex Lock;
  std::unordered_set<const void*> Objects;
};

TLiveRegistry& Registry() noexcept {
  static TLiveRegistry* registry = new TLiveRegistry();
  return *registry;
}

constexpr int kMaxUnloadHooks = 16;
// Constant-initialised and trivially destructible, so usable at any time.
std::atomic<TClassUnloadHook> gUnloadHooks[kMaxUnloadHooks];

// The name of a type as written in the source, where the compiler can say it.
std::string TypeName(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  if (status == 0 && name != nullptr) return name.get();
#endif
  return type.name();
}

}  // namespace

void ReportUndeclaredClass(const std::type_info& actual, const std::type_info& declared) noexcept {
  try {
    std::fprintf(stderr,
                 "limpet: an object of class %s was asked its class, but that class (or one between it and %s) "
                 "does not declare itself: add LIMPET_CLASS to its body and LIMPET_DEFINE_CLASS to its source; "
                 "it would answer as %s\n",
                 TypeName(actual).c_str(), TypeName(declared).c_str(), TypeName(declared).c_str());
  } catch (...) {
    std::fputs("limpet: an object was asked its class, but its class does not declare itself\n", stderr);
  }
  std::abort();
}

TClass::TClass(const char* name, const TClass* parent) noexcept
    : FName(name), FParent(parent) {}

TClass::~TClass() {
  for (auto& slot : gUnloadHooks) {
    TClassUnloadHook hook = slot.load(std::memory_order_acquire);
    if (hook != nullptr) hook(this);
  }
}

bool TClass::InheritsFrom(const TClass* ancestor) const noexcept {
  if (ancestor == nullptr) return false;
  for (const TClass* c = this; c != nullptr; c = c->FParent) {
    if (c == ancestor) return true;
  }
  return false;
}

bool AddClassUnloadHook(TClassUnloadHook hook) noexcept {
  if (hook == nullptr) return false;
  for (auto& slot : gUnloadHooks) {
    if (slot.load() == hook) return true;
  }
  for (auto& slot : gUnloadHooks) {
    TClassUnloadHook expected = nullptr;
    if (slot.compare_exchange_strong(expected, hook)) return true;
  }
  return false;
}

void RemoveClassUnloadHook(TClassUnloadHook hook) noexcept {
  for (auto& slot : gUnloadHooks) {
    TClassUnloadHook expected = hook;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

TObject::TObject() noexcept {
  TLiveRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  try {
    r.Objects.insert(this);
  } catch (const std::bad_alloc&) {
    // An unregistered object is only invisible to IsLiveObject.
  }
}

TObject::TObject(const TObject&) noexcept : TObject() {}

TObject::~TObject() {
  TLiveRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Objects.erase(this);
}

const TClass* TObject::Class() noexcept {
  static const TClassOf<TObject> descriptor("TObject", nullptr);
  return &descriptor;
}

void TObject::Free() {
  BeforeDestruction();
  delete this;
}

bool IsLiveObject(const void* p, const TClass* cls) noexcept {
  if (p == nullptr) return false;
  TLiveRegistry& r = Registry();
  // The lock is held while the class is read: an object being destroyed on
  // another thread cannot leave the registry (and so cannot be freed) until
  // the check is over.
  std::lock_guard<std::mutex> guard(r.Lock);
  if (r.Objects.find(p) == r.Objects.end()) return false;
  if (cls == nullptr) return true;
  return static_cast<const TObject*>(p)->ClassType()->InheritsFrom(cls);
}

}  // namespace limpet
